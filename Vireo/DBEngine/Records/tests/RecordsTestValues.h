// Test helpers shared by the field-value tests: the locales they use and the units of a text.
#pragma once

#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Text.h"

#include <string>

namespace Vireo::RecordsTest {

inline const Locale& English()
{
    static const Locale locale(Locale::kType_English);
    return locale;
}

inline const Locale& German()
{
    static const Locale locale(Locale::kType_German);
    return locale;
}

inline std::u16string TextOf(const Text& text)
{
    unistring units;
    text.GetBuffer().Get(units, 0, text.GetLength());
    return units;
}

} // namespace Vireo::RecordsTest
