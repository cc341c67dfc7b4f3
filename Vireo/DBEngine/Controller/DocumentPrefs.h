// DocumentPrefs: a database file's stored document preferences (scripts run when the file and
// its windows open and close, the layout to open, field-list sorting, print choices, custom
// layout dimensions, thumbnail settings and option bits), one copy per file user.
//
// Stored form, at [KStatus, KDefaults] of a file, all numbers big-endian, a key as its length
// byte followed by that many key bytes (at most 5):
//   option bits 4 | field-list sort 1 (low byte) | ascending 1 | first-window-open script key |
//   last-window-close script key | open layout key | print choice 2 | relationship print 2 |
//   thumbnail options 2 | option value 1 4 | window-open script key | window-close script key |
//   custom width 2 | custom height 2 | media-change script key | thumbnail setting 2 |
//   option value 3 2
// Records of earlier versions end sooner: missing script keys and custom dimensions read as null
// and 0, a missing thumbnail setting and option value 3 keep what the object held. A record
// whose leading part (through the relationship print choice) cannot be read gives the defaults.
// Every length read is checked against the record; a key longer than its 5 bytes or not a valid
// key counts as damage.
//
// Thread-safety: a value; one thread at a time (the file user guards its copy).
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vireo {

class HBPosition;

class DocumentPrefs
{
public:
    // Option bits with a known use.
    static constexpr uint32_t kOptionNoVisualSpelling = 0x10;
    static constexpr uint32_t kOptionOpenToLayout = 0x40;
    static constexpr uint32_t kOptionShareFlag = 0x80;
    static constexpr uint32_t kOptionShareExtraFlag = 0x1000;
    static constexpr uint32_t kOptionNoCatalogMods = 0x2000;
    static constexpr uint32_t kOptionHideToolbars = 0x4000;
    // Defaults.
    static constexpr uint32_t kDefaultOptions = 1027;
    static constexpr uint32_t kDefaultOptionValue1 = 512;
    static constexpr uint16_t kDefaultThumbnailSetting = 100;
    // The thumbnail setting under which hosts offer no thumbnail addresses.
    static constexpr uint16_t kThumbnailSettingNone = 100;
    // The longest key of the record, after its length byte.
    static constexpr unsigned kMaxKeyLength = 5;
    // The longest record this version writes.
    static constexpr size_t kMaxRecordSize = 4 + 1 + 1 + 6 * 3 + 2 + 2 + 2 + 4 + 6 * 2 + 2 + 2 + 6 + 2 + 2;

    using ScriptKey = HBKey<kMaxKeyLength>;

    DocumentPrefs() { Initialize(); }

    // Every field to its default.
    void Initialize();
    // Reads the record at key below position: false (with the defaults) when there is none or
    // its leading part is damaged.
    bool Read(const HBPosition& position, const HBAbstractKey& key);
    // Writes the whole record at key below position.
    void Write(HBPosition& position, const HBAbstractKey& key) const;
    // The same over the stored bytes.
    bool ReadRecord(const uint8_t* bytes, size_t size);
    std::vector<uint8_t> WriteRecord() const;

    bool operator==(const DocumentPrefs& other) const;

    uint32_t fOptions = kDefaultOptions;
    // Only its low byte is stored.
    uint32_t fFieldListSort = 1;
    bool fFieldListAscending = true;
    ScriptKey fFirstWindowOpenScript;
    ScriptKey fLastWindowCloseScript;
    ScriptKey fOpenLayout;
    uint16_t fPrintChoice = 1;
    uint16_t fRelationshipPrintChoice = 0;
    uint16_t fThumbnailOptions = 1;
    uint32_t fOptionValue1 = kDefaultOptionValue1;
    ScriptKey fWindowOpenScript;
    ScriptKey fWindowCloseScript;
    ScriptKey fMediaChangeScript;
    int16_t fCustomLayoutWidth = 0;
    int16_t fCustomLayoutHeight = 0;
    uint16_t fThumbnailSetting = kDefaultThumbnailSetting;
    uint16_t fOptionValue3 = 1;
};

} // namespace Vireo
