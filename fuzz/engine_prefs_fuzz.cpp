// Fuzz target for stored document-preference records: any bytes read as a record must never read
// past them, must either be refused (and leave the defaults) or give a record whose every key is
// valid and fits its holder, and what was read must write out and read back the same.
#include "Vireo/DBEngine/Controller/DocumentPrefs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Vireo;

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

void CheckKey(const DocumentPrefs::ScriptKey& key)
{
    Check(key.Length() <= DocumentPrefs::kMaxKeyLength);
    Check(key.Length() == 0 || key.IsValid());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input is copied so that a read past its end is caught by the sanitizer.
    std::vector<uint8_t> bytes(data, data + size);
    DocumentPrefs prefs;
    const bool read = prefs.ReadRecord(bytes.data(), bytes.size());
    if (!read) Check(prefs == DocumentPrefs());
    for (const auto* key : {&prefs.fFirstWindowOpenScript, &prefs.fLastWindowCloseScript, &prefs.fOpenLayout,
                            &prefs.fWindowOpenScript, &prefs.fWindowCloseScript, &prefs.fMediaChangeScript})
        CheckKey(*key);
    const std::vector<uint8_t> written = prefs.WriteRecord();
    Check(written.size() <= DocumentPrefs::kMaxRecordSize);
    DocumentPrefs again;
    Check(again.ReadRecord(written.data(), written.size()));
    Check(again == prefs);
    return 0;
}
