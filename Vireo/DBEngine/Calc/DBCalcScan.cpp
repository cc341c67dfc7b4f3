// Scanning formula text into tokens: whitespace, comments, punctuation, text constants and
// numbers, then names, resolved into fields, variables and functions (DBCalcScanNames.cpp).
#include "Vireo/DBEngine/Calc/DBCalcScan.h"

#include "Vireo/DBEngine/Calc/DBCalcScanNodes.h"
#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/UnicodeChar.h"

namespace Vireo {

namespace {

inline char16_t Ascii(char16_t c)
{
    return c < 0x80 ? c : Unicode::ConvertToASCII(c);
}

inline bool IsWhite(char16_t c)
{
    const char16_t a = Ascii(c);
    return (a >= 0x0009 && a <= 0x000D) || a == u' ';
}

inline bool IsDigit(char16_t c)
{
    const char16_t a = Ascii(c);
    return a >= u'0' && a <= u'9';
}

} // namespace

DBCalcScan::DBCalcScan(const Locale& locale, DBCalcNameSource* names, const Text* text)
    : fNames(names), fLocale(locale)
{
    Setup();
    if (fNames != nullptr)
        fNames->GetCalcParsingInfo(fCustomFunctions);
    InitializeScanner(text);
}

DBCalcScan::~DBCalcScan() = default;

void DBCalcScan::InitializeScanner(const Text* text)
{
    fText.clear();
    fWordBuffer.reset();
    fRunStart[0] = fRunEnd[0] = fRunStart[1] = fRunEnd[1] = 0;
    fHasText = text != nullptr;
    if (text != nullptr)
        text->GetBuffer().Get(fText, 0, text->GetLength());
    fPosition = 0;
    fKeepTrivia = false;
    fResolveNames = true;
}

void DBCalcScan::InitializeScanner(const unistring& text)
{
    fText = text;
    fWordBuffer.reset();
    fRunStart[0] = fRunEnd[0] = fRunStart[1] = fRunEnd[1] = 0;
    fHasText = true;
    fPosition = 0;
    fKeepTrivia = false;
    fResolveNames = true;
}

void DBCalcScan::SkipWhite(const unistring& text, uint32_t& position)
{
    while (position < text.size() && IsWhite(text[position]))
        ++position;
}

bool DBCalcScan::SkipTill(char16_t c)
{
    while (fPosition < fText.size()) {
        if (fText[fPosition] == c)
            return true;
        ++fPosition;
    }
    return false;
}

bool DBCalcScan::IsNextNonSpaceChar(char16_t c) const
{
    uint32_t position = fPosition;
    SkipWhite(fText, position);
    return position < fText.size() && Ascii(fText[position]) == c;
}

uint32_t DBCalcScan::GetSkipBackAmount(uint32_t index) const
{
    uint32_t count = 0;
    if (index >= fText.size())
        return 0;
    for (int64_t i = index; i >= 0 && IsWhite(fText[static_cast<size_t>(i)]); --i)
        ++count;
    return count;
}

uint16_t DBCalcScan::GetToken(DBCalc*& node, DBScanError& error, const Key& context, DBBindingEnv* bindings,
                              DBLetVarHelper* letHelper)
{
    const char16_t separator = fLocale.GetInternational().GetGeneralSeparator();
    node = nullptr;
    if (!fHasText)
        return kCalcTok_End;
    uint32_t start = fPosition;
    ScanError::SetStart(error, start);
    SkipWhite(fText, fPosition);
    if (fPosition >= fText.size()) {
        ScanError::SetEnd(error, fPosition);
        return kCalcTok_End;
    }
    for (;;) {
        if (fKeepTrivia && fPosition > start) {
            node = CalcNodes::MakeText(fText.substr(start, fPosition - start));
            ScanError::SetEnd(error, fPosition);
            return kCalcTok_Whitespace;
        }
        ScanError::SetStart(error, fPosition);
        uint16_t token = 0;
        if (GetComment(token, node, error)) {
            if (token != 0)
                return token;
            start = fPosition;
            ScanError::SetStart(error, fPosition);
            SkipWhite(fText, fPosition);
            if (fPosition >= fText.size()) {
                ScanError::SetEnd(error, fPosition);
                return kCalcTok_End;
            }
            continue;
        }
        break;
    }
    if (fText[fPosition] == separator) {
        ++fPosition;
        ScanError::SetEnd(error, fPosition);
        return kCalcTok_Separator;
    }
    uint16_t token = 0;
    if (GetPunct(token, error) || GetLiteralString(token, node, error) || GetNumber(token, node, error))
        return token;
    const uint32_t tokenStart = fPosition;
    if (GetBrackettedFieldReference(node, context, token, error, bindings))
        return token;
    // An unterminated or empty bracketed name at the token's start leaves its code set and the
    // position after it; the text from the token's start is then read as a plain name.
    const bool bracketFailed = ScanError::Code(error) != 0 && fPosition != tokenStart;
    if (!bracketFailed && GetFieldReferenceFromKeys(node, context, token, error))
        return token;
    const uint32_t nameStart = bracketFailed ? tokenStart : fPosition;
    ScanError::SetStart(error, fPosition);
    SkipIdentifierChars();
    if (fPosition == nameStart) {
        ScanError::Set(error, kErrBadToken, fPosition, fPosition);
        return kCalcTok_Error;
    }
    bool isCall = fPosition < fText.size() && Ascii(fText[fPosition]) == u'(';
    while (fPosition > nameStart && IsWhite(fText[fPosition - 1]))
        --fPosition;
    // A word operator inside the name ends it there: "Price and Tax" is three tokens.
    uint32_t cut = 0;
    if (FindWordOperatorCut(nameStart, fPosition, cut)) {
        fPosition = cut;
        isCall = false;
    }
    ScanError::SetEnd(error, fPosition);
    return ResolveName(node, nameStart, isCall, error, context, bindings, letHelper);
}

bool DBCalcScan::GetComment(uint16_t& token, DBCalc*& node, DBScanError& error)
{
    token = 0;
    if (Ascii(At(fPosition)) != u'/')
        return false;
    const char16_t second = Ascii(At(fPosition + 1));
    if (second == u'/') {
        const uint32_t bodyStart = fPosition + 2;
        fPosition = bodyStart;
        while (fPosition < fText.size() && fText[fPosition] != 0x000D)
            ++fPosition;
        if (fPosition < fText.size())
            ++fPosition; // the carriage return belongs to the comment
        ScanError::SetEnd(error, fPosition);
        if (fKeepTrivia && fPosition > bodyStart) {
            CalcNodes::Delete(node);
            node = CalcNodes::MakeText(fText.substr(bodyStart, fPosition - bodyStart));
            token = kCalcTok_LineComment;
        }
        return true;
    }
    if (second != u'*')
        return false;
    const uint32_t bodyStart = fPosition + 2;
    fPosition = bodyStart;
    uint32_t depth = 1;
    uint32_t bodyEnd = bodyStart;
    while (depth > 0) {
        while (fPosition < fText.size() && Ascii(fText[fPosition]) != u'*')
            ++fPosition;
        if (fPosition >= fText.size()) {
            ScanError::Set(error, kErrOpenComment, ScanError::Start(error), static_cast<uint32_t>(fText.size()));
            token = kCalcTok_Error;
            return true;
        }
        if (fPosition > bodyStart && Ascii(fText[fPosition - 1]) == u'/') {
            ++depth;
            ++fPosition;
        } else if (Ascii(At(fPosition + 1)) == u'/') {
            bodyEnd = fPosition;
            fPosition += 2;
            --depth;
        } else {
            ++fPosition;
        }
    }
    ScanError::SetEnd(error, fPosition);
    if (fKeepTrivia && bodyEnd > bodyStart) {
        CalcNodes::Delete(node);
        node = CalcNodes::MakeText(fText.substr(bodyStart, bodyEnd - bodyStart));
        token = kCalcTok_BlockComment;
    }
    return true;
}

bool DBCalcScan::GetPunct(uint16_t& token, DBScanError& error)
{
    if (fPosition >= fText.size())
        return false;
    const char16_t c = Ascii(fText[fPosition]);
    const char16_t next = fPosition + 1 < fText.size() ? Ascii(fText[fPosition + 1]) : u'\0';
    uint32_t length = 2;
    if (c == u'<' && next == u'>')
        token = kCalcFn_NotEqual;
    else if (c == u'=' && next == 0x0338)
        token = kCalcFn_NotEqualSign;
    else if (c == u'<' && next == u'=')
        token = kCalcFn_LessEqual;
    else if (c == u'>' && next == u'=')
        token = kCalcFn_GreaterEqual;
    else {
        length = 1;
        switch (c) {
        case u'(': token = kCalcTok_OpenParen; break;
        case u')': token = kCalcTok_CloseParen; break;
        case u'[': token = kCalcTok_OpenBracket; break;
        case u']': token = kCalcTok_CloseBracket; break;
        case u'+': token = kCalcOp_Add; break;
        case u'-': token = kCalcFn_Subtract; break;
        case u'*': token = kCalcFn_Multiply; break;
        case u'/': token = kCalcFn_Divide; break;
        case u'^': token = kCalcFn_Power; break;
        case u'=': token = kCalcFn_Equal; break;
        case 0x2260: token = kCalcFn_NotEqualSign; break;
        case 0x2264: token = kCalcFn_LessEqualSign; break;
        case 0x2265: token = kCalcFn_GreaterEqualSign; break;
        case u'<': token = kCalcFn_Less; break;
        case u'>': token = kCalcFn_Greater; break;
        case u'&': token = kCalcFn_Concat; break;
        case u';': token = kCalcTok_Separator; break;
        case kPilcrow: token = kCalcFn_Pilcrow; break;
        default: return false;
        }
    }
    fPosition += length;
    ScanError::SetEnd(error, fPosition);
    return true;
}

bool DBCalcScan::GetLiteralString(uint16_t& token, DBCalc*& node, DBScanError& error)
{
    if (fPosition >= fText.size() || Ascii(fText[fPosition]) != u'"')
        return false;
    ++fPosition;
    unistring value;
    for (;;) {
        const uint32_t runStart = fPosition;
        while (fPosition < fText.size()) {
            const char16_t c = Ascii(fText[fPosition]);
            if (c == 0 || c == 0x000D || c == u'"' || c == u'\\' || c == kPilcrow)
                break;
            ++fPosition;
        }
        value.append(fText, runStart, fPosition - runStart);
        if (fPosition >= fText.size()) {
            ScanError::Set(error, kErrOpenText, ScanError::Start(error), static_cast<uint32_t>(fText.size()));
            token = kCalcTok_Error;
            return true;
        }
        const char16_t c = Ascii(fText[fPosition]);
        if (c == u'"') {
            if (fPosition + 1 < fText.size() && Ascii(fText[fPosition + 1]) == u'"') {
                value.push_back(u'"');
                fPosition += 2;
                continue;
            }
            ++fPosition;
            ScanError::SetEnd(error, fPosition);
            node = CalcNodes::MakeText(value);
            token = kCalcOp_Text;
            return true;
        }
        if (c == u'\\') {
            const char16_t next = fPosition + 1 < fText.size() ? Ascii(fText[fPosition + 1]) : u'\0';
            if (next == kPilcrow || next == u'"' || next == u'\\') {
                value.push_back(next);
                fPosition += 2;
            } else {
                value.push_back(u'\\');
                ++fPosition;
            }
            continue;
        }
        if (c == kPilcrow)
            value.push_back(u'\r');
        else if (c == 0x000D)
            value.push_back(kTypedLineBreak);
        else
            value.push_back(u'\0');
        ++fPosition;
    }
}

uint32_t DBCalcScan::ScanNumberText() const
{
    const char16_t point = fLocale.GetInternational().GetDecimalPoint();
    uint32_t position = fPosition;
    int state = 0;
    for (; position < fText.size(); ++position) {
        const char16_t c = Ascii(fText[position]);
        const bool digit = c >= u'0' && c <= u'9';
        const bool isPoint = c == point || fText[position] == point;
        const bool exponent = c == u'E' || c == u'e';
        int next = -1;
        switch (state) {
        case 0: next = digit ? 1 : isPoint ? 2 : -1; break;
        case 1: next = digit ? 1 : isPoint ? 2 : exponent ? 3 : -1; break;
        case 2: next = digit ? 2 : exponent ? 3 : -1; break;
        case 3: next = (digit || c == u'+' || c == u'-') ? 4 : -1; break;
        case 4: next = digit ? 4 : -1; break;
        }
        if (next < 0)
            break;
        if (next == 3)
            fScanSawExponent = true;
        state = next;
    }
    return position;
}

bool DBCalcScan::ReadNumber(FixPt& number, bool& exponent, DBScanError& error)
{
    fScanSawExponent = false;
    const uint32_t end = ScanNumberText();
    if (end == fPosition)
        return false;
    exponent = fScanSawExponent;
    const uint32_t start = fPosition;
    fPosition = end;
    ScanError::SetEnd(error, fPosition);
    if (number.Set(fText.data() + start, end - start, fLocale) != FixPt::kValidNumber)
        ScanError::SetCode(error, kErrBadNumber);
    return true;
}

bool DBCalcScan::GetNumber(uint16_t& token, DBCalc*& node, DBScanError& error)
{
    FixPt number;
    bool exponent = false;
    const int before = ScanError::Code(error);
    ScanError::SetCode(error, 0);
    if (!ReadNumber(number, exponent, error)) {
        ScanError::SetCode(error, before);
        return false;
    }
    if (ScanError::Code(error) != 0) {
        token = kCalcTok_Error;
        return true;
    }
    ScanError::SetCode(error, before);
    node = CalcNodes::MakeNumber(number, exponent ? 64 : 32);
    token = kCalcOp_Number;
    return true;
}

void DBCalcScan::SkipIdentifierChars()
{
    fPosition = NameRunEnd(false);
}

uint32_t DBCalcScan::NameRunEnd(bool afterDoubleColon)
{
    const int kind = afterDoubleColon ? 1 : 0;
    if (fPosition >= fRunStart[kind] && fPosition < fRunEnd[kind])
        return fRunEnd[kind];
    const uint32_t start = fPosition;
    uint32_t position = fPosition;
    while (position < fText.size()) {
        const char16_t c = fText[position];
        const char16_t a = Ascii(c);
        if (afterDoubleColon) {
            if (!IsIdentifierChar(c))
                break;
        } else if (a != u'$') {
            if (!IsIdentifierChar(c))
                break;
            if (a == u':' && position + 1 < fText.size() && Ascii(fText[position + 1]) == u':')
                break;
        }
        ++position;
    }
    fRunStart[kind] = start;
    fRunEnd[kind] = position;
    return position;
}

} // namespace Vireo
