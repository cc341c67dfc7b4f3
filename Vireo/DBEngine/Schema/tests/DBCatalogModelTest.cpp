// A model test of the catalog framework: random adds, renames, deletes, reorders and aborts on a
// real database file, checked against a plain in-memory model after every batch, with the file
// closed and opened again and a fresh temporary file between batches. Every ordering is checked
// each time: key order, name order, custom order, counts and lookups by name.
#include "CatalogTestCatalog.h"

#include "Vireo/Support/tests/TestScale.h"

#include <algorithm>
#include <map>
#include <random>

namespace Vireo::CatalogTest {
namespace {

struct Model
{
    std::map<uint64_t, unistring> names;
    std::vector<uint64_t> custom;
    uint64_t next = 1;
};

class DBCatalogModelTest : public CatalogFixture
{
protected:
    void Reopen()
    {
        fCatalog.reset();
        ASSERT_FALSE(fDatabase->Close());
        ASSERT_FALSE(fDatabase->Open(File::kPermission_ReadWrite));
        NewTempFile();
    }

    void Check(const Model& model, const std::string& when)
    {
        SCOPED_TRACE(when);
        std::vector<uint64_t> keys;
        for (const auto& entry : model.names) keys.push_back(entry.first);
        ASSERT_EQ(Order(DBCatalog::kOrderKey), keys);
        EXPECT_EQ(fCatalog->GetMemberCount(), model.names.size());
        EXPECT_EQ(Order(DBCatalog::kOrderCustom), model.custom);
        // Name order: every member once, name keys never falling.
        const std::vector<uint64_t> byName = Order(DBCatalog::kOrderName);
        std::vector<uint64_t> sorted(byName);
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, keys);
        HBKey<255> previous;
        for (uint64_t key : byName) {
            auto it = model.names.find(key);
            ASSERT_NE(it, model.names.end());
            HBKey<255> nameKey;
            M_DBNameList::MakeNameKey(it->second, nameKey);
            EXPECT_LE(previous.Compare(nameKey), 0) << it->second;
            previous = nameKey;
        }
        for (const auto& [key, name] : model.names) {
            EXPECT_EQ(NameOf(Serial(key)), name) << key;
            HBKey<255> found;
            ASSERT_TRUE(fCatalog->Names().GetKeyByName(name, found, true, false)) << name;
            auto owner = model.names.find(found.GetSerialKeyValue());
            ASSERT_NE(owner, model.names.end());
            EXPECT_TRUE(M_DBNameList::SameName(owner->second, name)) << name;
        }
    }
};

TEST_F(DBCatalogModelTest, RandomEditsMatchTheModel)
{
    std::mt19937 random(20261217);
    const int batches = TestScale::Sized(12, 60);
    const int perBatch = TestScale::Sized(12, 40);
    const char16_t* words[] = {u"Alpha", u"alpha", u"Beta", u"Gamma", u"gamma", u"Delta", u"Omega", u"Zeta",
                               u"Éclair", u"eclair", u"Field", u"Table"};
    auto pickName = [&] {
        unistring name = words[random() % std::size(words)];
        if (random() % 3 == 0) name += u" " + unistring(1, static_cast<char16_t>(u'0' + random() % 10));
        return name;
    };
    Model model;
    for (int batch = 0; batch < batches; ++batch) {
        const bool inside = batch % 3 == 1;  // edits inside one open catalog
        const bool discard = batch % 6 == 4; // ... then aborted whole
        Model saved = model;
        if (inside) {
            ASSERT_FALSE(fCatalog->Open(false));
        }
        for (int step = 0; step < perBatch; ++step) {
            const unsigned kind = random() % 10;
            if (kind < 4 || model.names.empty()) {
                const unistring name = pickName();
                const HBKey<16> key = Add(name);
                ASSERT_EQ(key.GetSerialKeyValue(), model.next) << "batch " << batch;
                model.names[model.next] = name;
                model.custom.push_back(model.next);
                ++model.next;
            } else if (kind < 6) {
                auto it = model.names.begin();
                std::advance(it, random() % model.names.size());
                const unistring name = pickName();
                Rename(Serial(it->first), name);
                it->second = name;
            } else if (kind < 8) {
                auto it = model.names.begin();
                std::advance(it, random() % model.names.size());
                Remove(Serial(it->first));
                model.custom.erase(std::find(model.custom.begin(), model.custom.end(), it->first));
                model.names.erase(it);
            } else if (kind < 9) {
                // An edit given up: a created member leaves nothing but its used key.
                TestMember member(*fCatalog, HBKey<3>(KUnknown));
                ASSERT_FALSE(member.Create(nullptr));
                member.SetName(pickName());
                member.Abort();
                ++model.next;
                if (!model.names.empty()) {
                    TestMember renamed(*fCatalog, Serial(model.names.begin()->first));
                    ASSERT_FALSE(renamed.Open(false));
                    renamed.SetName(u"never");
                    renamed.Abort();
                }
            } else if (model.custom.size() > 1) {
                const bool wasOpen = fCatalog->IsOpen();
                if (!wasOpen) {
                    ASSERT_FALSE(fCatalog->Open(false));
                }
                const uint32_t from = 1 + random() % model.custom.size();
                const int32_t room = static_cast<int32_t>(model.custom.size());
                int32_t delta = static_cast<int32_t>(random() % (2 * room)) - room;
                const int32_t to = std::clamp<int32_t>(static_cast<int32_t>(from) + delta, 1, room);
                delta = to - static_cast<int32_t>(from);
                fCatalog->Custom().ShiftItemPosition(from, delta);
                const uint64_t moving = model.custom[from - 1];
                model.custom.erase(model.custom.begin() + (from - 1));
                model.custom.insert(model.custom.begin() + (to - 1), moving);
                if (!wasOpen) {
                    ASSERT_FALSE(fCatalog->Commit(true, nullptr));
                }
            }
        }
        if (inside) {
            if (discard) {
                fCatalog->Abort();
                model = saved;
            } else {
                ASSERT_FALSE(fCatalog->Commit(true, nullptr));
            }
        }
        Check(model, "batch " + std::to_string(batch));
        if (HasFatalFailure()) return;
        Reopen();
        Check(model, "reopened after batch " + std::to_string(batch));
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(model.names.size(), 3u);
    EXPECT_GT(model.next, static_cast<uint64_t>(batches * perBatch / 4));
}

} // namespace
} // namespace Vireo::CatalogTest
