// Small helpers shared by the calculation tree and polish tests: building nodes, writing a tree
// to polish bytes and reading bytes back into a tree.
#pragma once

#include "Vireo/DBEngine/Calc/DBCalc.h"
#include "Vireo/DBEngine/Calc/DBCalcSolver.h"
#include "Vireo/DBEngine/Calc/DBPolishEnv.h"
#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/SwapStream.h"

#include <memory>
#include <sstream>
#include <string>

namespace CalcTreeTest {

using namespace Vireo;
using Tree = std::unique_ptr<DBCalc>;

inline std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// The polish bytes of a tree; the writer's error in *error.
inline std::string Polish(const DBCalc& tree, Error* error = nullptr)
{
    std::ostringstream stream;
    SwapOStream out(&stream);
    Error result = tree.WriteAsPolish(out);
    if (error != nullptr) *error = result;
    return stream.str();
}

inline Tree Read(const std::string& bytes, DBPolishEnv& env)
{
    BufferSwapIStream in(bytes.data(), static_cast<unsigned>(bytes.size()), false);
    return Tree(DBCalcSolver::ReadAsPolish(nullptr, in, env, nullptr, nullptr));
}

inline std::string NumberBytes(int value)
{
    std::ostringstream stream;
    SwapOStream out(&stream);
    FixPt number(FixPt::kDefaultPrecision);
    number = value;
    number.WriteAsPolish(out);
    return stream.str();
}

inline DBCalc* Number(int value)
{
    return new DBConstantArg(value, FixPt::kDefaultPrecision);
}

inline DBCalc* Field(uint64_t field, int16_t repetition = 1, uint64_t table = 0x81)
{
    return new DBFieldRefArg(HBSerialKey<5>(table), HBSerialKey<5>(field), repetition);
}

inline DBCalc* Var(uint16_t n)
{
    return new DBVar(n);
}

inline std::string VarBytes(uint16_t n)
{
    return Bytes({0x18, n >> 8, n & 0xFF});
}

inline std::string Hex(const std::string& bytes)
{
    static const char* kDigits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) {
        if (!s.empty()) s.push_back(' ');
        s.push_back(kDigits[c >> 4]);
        s.push_back(kDigits[c & 15]);
    }
    return s;
}

} // namespace CalcTreeTest
