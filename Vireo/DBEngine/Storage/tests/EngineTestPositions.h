// Test helpers for the tests that work through positions: keys from text parts, repeatable
// pseudo-random values, writes and whole-value reads, and a subtree dumped as text. Stateless;
// safe from any thread that may use the position it is given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/ByteBuffer.h"

#include "EngineTestFiles.h"

namespace Vireo::EngineTest {

// The key whose sub-keys are the given texts: K({"a", "b"}).
inline HBKey<255> K(std::initializer_list<std::string> parts)
{
    return KeyOf(std::vector<std::string>(parts));
}

// n bytes of a linear congruential sequence started from seed; salt sets a suite's own sequence.
inline std::string NoiseBytes(size_t n, unsigned seed, uint32_t salt)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + salt;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

inline void Write(HBPosition& pos, const HBAbstractKey& key, const std::string& value)
{
    pos.Put(key, value.data(), static_cast<unsigned>(value.size()));
}

// The whole value (chunks gathered), or "<absent>"; a raw node reads empty.
inline std::string Read(HBPosition& pos, const HBAbstractKey& key, unsigned* answer = nullptr)
{
    std::string out;
    StringProxy<char> proxy(out);
    const unsigned a = pos.Get(key, proxy, false);
    if (answer != nullptr) *answer = a;
    return a == 0 ? "<absent>" : out;
}

// The content of a key's first sub-key.
inline std::string SubkeyText(const HBAbstractKey& key)
{
    return std::string(reinterpret_cast<const char*>(key.Bytes() + 2), key.Length() > 0 ? key.Bytes()[1] : 0);
}

// Calls visit(key, answer, data) for the children of pos's anchor in order, at most limit of
// them, until visit answers false.
template <class Visit> void ForEachChild(HBPosition& pos, Visit visit, unsigned limit = 100000)
{
    pos.GetBegin();
    HBKey<255> key;
    for (unsigned guard = 0; guard < limit; ++guard) {
        std::string data;
        StringProxy<char> proxy(data);
        const unsigned answer = pos.GetNext(key, proxy);
        if (answer == 0 || !visit(key, answer, data)) break;
    }
}

// The subtree below pos's anchor as text: "sub=value;" and "sub{...}", raw (chunk nodes as nodes).
inline std::string Dump(HBPosition& pos)
{
    std::string out;
    ForEachChild(pos, [&](const HBKey<255>& key, unsigned answer, const std::string& data) {
        const std::string sub = SubkeyText(key);
        if (answer == 1) {
            out += sub + "=" + data + ";";
            return true;
        }
        HBPosition child;
        if (child.GetAnchor(pos, key) != 1) {
            out += "<lost>";
            return false;
        }
        out += sub + "{" + Dump(child) + "}";
        return true;
    });
    return out;
}

// The subtrees "S" and "D" below root that the copy tests merge: values, a node, an empty node and
// a chunked value in the source; equal, different and extra entries in the destination.
inline void WriteCopyTrees(HBPosition& root)
{
    Write(root, K({"S", "a"}), "1");
    Write(root, K({"S", "b", "x"}), "bx");
    Write(root, K({"S", "c"}), "c-value");
    root.PutNode(K({"S", "d"}));
    Write(root, K({"S", "big"}), std::string(3000, 'g'));
    Write(root, K({"D", "a"}), "1");
    Write(root, K({"D", "b"}), "old value");
    Write(root, K({"D", "c", "y"}), "old node");
    Write(root, K({"D", "e"}), "extra");
}

// Pushes and pops on the stack at random, two pushes to a pop, each pop checked against the model
// of what was pushed; the model keeps what is still on the stack.
inline void PushAndPopAtRandom(HBKeyStack& stack, std::vector<HBKey<255>>& model, unsigned seed,
                               unsigned steps)
{
    std::mt19937 rng(seed);
    HBKey<255> out;
    for (unsigned step = 0; step < steps; ++step) {
        if (model.empty() || rng() % 3 != 0) {
            model.push_back(K({std::to_string(step)}));
            stack.Push(model.back());
        } else {
            ASSERT_TRUE(stack.Pop(out));
            EXPECT_EQ(out, model.back()) << step;
            model.pop_back();
        }
    }
}

} // namespace Vireo::EngineTest
