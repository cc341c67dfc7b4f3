// Whole-file copies that encrypt, re-key or decrypt: the tree arrives whole (compared as the
// serialised node stream of the root), the source is never written, a wrong source key or a
// cancel leaves no destination behind, and unusable requests are refused before anything is made.
#include "Vireo/DBEngine/Storage/DAVISlot.h"
#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/Task.h"
#include "Vireo/Support/Thread.h"

#include <gtest/gtest.h>

#include "EngineTestFiles.h"
#include "EngineTestTree.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

using Bytes = std::vector<unsigned char>;
using EngineTest::KeyOf;
using EngineTest::PathOf;

struct TempFolder : EngineTest::TempFolder
{
    TempFolder() : EngineTest::TempFolder("hbfileencryptcopy") {}
};

Bytes ReadAll(const std::string& posix)
{
    std::ifstream in(posix, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Answers every key request with the keys in turn.
struct Answers
{
    std::vector<std::u16string> keys;
};

Error AnswerKey(HBFile*, int attempt, unistringSecure& key, bool& keepAsking, bool& remember, void* context)
{
    const auto& keys = static_cast<Answers*>(context)->keys;
    remember = false;
    keepAsking = static_cast<size_t>(attempt) + 1 < keys.size();
    if (static_cast<size_t>(attempt) >= keys.size()) return Error(-1);
    key = unistringSecure(unistring(keys[static_cast<size_t>(attempt)]));
    return Error();
}

// Cancels the whole-file copy's task at its first step.
class CancelCopies : public TaskHandler
{
public:
    bool Continue(Task& task) override
    {
        return task.GetKind() != HBEncryptionHandler::kTaskEncryptDecryptFile;
    }
};

class HBFileEncryptCopyTest : public ::testing::Test
{
protected:
    void SetUp() override { HBEngine::Startup(true, 8192, nullptr, false); }
    void TearDown() override
    {
        HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
        HBEncryptionHandler::sUserKeyCache.ClearAll();
        HBEngine::Shutdown();
    }

    // A plain file with values over many pages, nested nodes and a value kept in chunks.
    std::string MakeSource(const std::string& name)
    {
        const std::string posix = fFolder / name;
        HBFile file(PathOf(posix));
        EXPECT_FALSE(file.CreateOpen(nullptr, nullptr));
        EXPECT_TRUE(EngineTest::PutTreeValues(file, 'e', 0, 150, false));
        {
            HBPosition root;
            file.GetRootPosition(root);
            root.Put(KeyOf({"people", "kim", "name"}), unistring(u"Kim Lee"));
            root.Put(KeyOf({"people", "ana", "name"}), unistring(u"Ana \u00d8stby"));
            root.PutNode(KeyOf({"people", "empty"}));
            std::string big(5000, 'b');
            for (size_t i = 0; i < big.size(); ++i)
                big[i] = static_cast<char>('a' + i % 26);
            root.Put(KeyOf({"big"}), big.data(), static_cast<unsigned>(big.size()));
        }
        EXPECT_FALSE(file.Close());
        return posix;
    }

    // The serialised node stream of the whole tree; keys are asked for as needed.
    Bytes Tree(const std::string& posix, std::vector<std::u16string> keys = {})
    {
        Answers answers{std::move(keys)};
        HBEncryptionHandler::SetFileEncryptionKeyCallback(AnswerKey, &answers);
        HBFile file(PathOf(posix));
        Bytes all;
        const Error opened = file.Open(File::kPermission_Read);
        HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
        EXPECT_FALSE(opened) << posix;
        if (opened) return all;
        HBPosition root;
        file.GetRootPosition(root);
        root.GetBegin();
        std::vector<unsigned char> buffer(1u << 20);
        short depth = 0;
        for (int guard = 0; guard < 10000; ++guard) {
            unsigned used = 0;
            const bool complete = DAVISlot::S_SlotPack(buffer.data(), &used,
                                                       static_cast<unsigned>(buffer.size()), &depth, &root);
            all.insert(all.end(), buffer.begin(), buffer.begin() + used);
            if (complete) break;
            if (used == 0) {
                ADD_FAILURE() << "the stream stopped";
                break;
            }
        }
        EXPECT_FALSE(file.Close());
        return all;
    }

    TempFolder fFolder;
};

} // namespace

TEST_F(HBFileEncryptCopyTest, EncryptRekeyDecryptKeepsTheTree)
{
    const std::string plain = MakeSource("plain.qbd12");
    const Bytes original = Tree(plain);
    ASSERT_GT(original.size(), 30000u);

    struct Step
    {
        const char* name;
        std::string from, to;
        const char16_t* sourceKey; // null: none offered
        uint8_t kind;
        const char16_t* passcode;
        const char16_t* hint;
    } steps[] = {
        {"encrypt", plain, fFolder / "enc.qbd12", nullptr, 2, u"first pass", u"the first hint"},
        {"re-key", fFolder / "enc.qbd12", fFolder / "rekeyed.qbd12", u"first pass", 1, u"second pass", u""},
        {"decrypt", fFolder / "rekeyed.qbd12", fFolder / "back.qbd12", u"second pass", 0, u"", u""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const Bytes before = ReadAll(s.from);
        const unistringSecure sourceKey(s.sourceKey != nullptr ? s.sourceKey : u"");
        const Error error = HBEncryptionHandler::EncryptDecryptFile(
            PathOf(s.from), s.sourceKey != nullptr ? &sourceKey : nullptr, PathOf(s.to), s.kind,
            unistringSecure(s.passcode), unistring(s.hint), unistring(u"shared"));
        ASSERT_FALSE(error) << error.GetCode();
        EXPECT_EQ(ReadAll(s.from), before) << "the source is never written";
        HBEncryptionInfo sourceInfo;
        ASSERT_FALSE(HBEncryptionInfoFileReader::ReadInfo(PathOf(s.from), sourceInfo));
        EXPECT_EQ(
            HBEncryptionHandler::sUserKeyCache.GetRefCount(PathOf(s.from).GetName(), sourceInfo.GetFileId()),
            0u)
            << "the key offered for the source is not left in the cache";
        EXPECT_EQ(HBEncryptionInfoFileReader::GetEncryptionType(PathOf(s.to)), s.kind);
        unistring hint;
        ASSERT_FALSE(HBEncryptionInfoFileReader::GetHint(PathOf(s.to), hint));
        EXPECT_EQ(std::u16string(hint), std::u16string(s.hint));
        const Bytes copy = Tree(s.to, {s.passcode});
        EXPECT_EQ(copy, original);
        if (s.kind != 0) {
            // The file opens with its own passcode only.
            Answers wrong{{u"first pass second"}};
            HBEncryptionHandler::sUserKeyCache.ClearAll();
            HBEncryptionHandler::SetFileEncryptionKeyCallback(AnswerKey, &wrong);
            HBFile file(PathOf(s.to));
            EXPECT_EQ(file.Open(File::kPermission_Read), kHBErrNoKey);
            HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
        }
    }
}

TEST_F(HBFileEncryptCopyTest, WrongSourceKeyFailsCleanly)
{
    const std::string plain = MakeSource("plain.qbd12");
    const std::string encrypted = fFolder / "enc.qbd12";
    ASSERT_FALSE(HBEncryptionHandler::EncryptDecryptFile(
        PathOf(plain), nullptr, PathOf(encrypted), 2, unistringSecure(u"right"), unistring(), unistring()));
    HBEncryptionHandler::sUserKeyCache.ClearAll();
    const Bytes before = ReadAll(encrypted);

    struct Case
    {
        const char* name;
        const char16_t* offered;
        std::vector<std::u16string> callback;
    } cases[] = {
        {"wrong key, no callback", u"wrong", {}},
        {"no key offered, callback wrong", nullptr, {u"also wrong", u"still wrong"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = fFolder / "target.qbd12";
        Answers answers{c.callback};
        if (!c.callback.empty()) HBEncryptionHandler::SetFileEncryptionKeyCallback(AnswerKey, &answers);
        const unistringSecure offered(c.offered != nullptr ? c.offered : u"");
        const Error error = HBEncryptionHandler::EncryptDecryptFile(
            PathOf(encrypted), c.offered != nullptr ? &offered : nullptr, PathOf(target), 0,
            unistringSecure(), unistring(), unistring());
        HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
        EXPECT_EQ(error.GetCode(), HBEncryptionHandler::kErrSourceNotOpened);
        ExtendedError* detail = error.GetExtendedError();
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(detail->GetCode(), HBEncryptionHandler::kErrSourceNotOpened);
        EXPECT_EQ(detail->GetOrdinal(), kHBErrNoKey);
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_EQ(ReadAll(encrypted), before);
    }
}

TEST_F(HBFileEncryptCopyTest, CancelledCopyLeavesNoDestination)
{
    const std::string plain = MakeSource("plain.qbd12");
    const Bytes before = ReadAll(plain);
    CancelCopies handler;
    Thread* me = Thread::CurrentThread();
    TaskHandler* previous = me->GetTaskHandler();
    me->SetTaskHandler(&handler);
    const std::string target = fFolder / "cancelled.qbd12";
    const Error error = HBEncryptionHandler::EncryptDecryptFile(
        PathOf(plain), nullptr, PathOf(target), 2, unistringSecure(u"pass"), unistring(), unistring());
    me->SetTaskHandler(previous);
    EXPECT_EQ(error.GetCode(), kHBErrCancelled);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(ReadAll(plain), before);
}

TEST_F(HBFileEncryptCopyTest, UnusableRequestsAreRefusedBeforeAnythingIsMade)
{
    const std::string plain = MakeSource("plain.qbd12");
    const std::string taken = fFolder / "taken.qbd12";
    {
        std::ofstream(taken) << "somebody's file";
    }
    const int noParam = Error(-1).GetCode();
    const int exists = ConvertUnixError(EEXIST, 0).GetCode();

    struct Case
    {
        const char* name;
        std::string to;
        uint8_t kind;
        const char16_t* passcode;
        int result;
    } cases[] = {
        {"same file", plain, 0, u"", HBEncryptionHandler::kErrSamePath},
        {"same file by another name", fFolder.path + "/./plain.qbd12", 2, u"p",
         HBEncryptionHandler::kErrSamePath},
        {"destination exists", taken, 2, u"p", exists},
        {"unknown kind", fFolder / "kind3.qbd12", 3, u"p", noParam},
        {"encrypted without a passcode", fFolder / "nopass.qbd12", 2, u"", noParam},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool existed = std::filesystem::exists(c.to);
        const Bytes before = existed ? ReadAll(c.to) : Bytes();
        const Error error =
            HBEncryptionHandler::EncryptDecryptFile(PathOf(plain), nullptr, PathOf(c.to), c.kind,
                                                    unistringSecure(c.passcode), unistring(), unistring());
        EXPECT_EQ(error.GetCode(), c.result);
        EXPECT_EQ(std::filesystem::exists(c.to), existed);
        if (existed) {
            EXPECT_EQ(ReadAll(c.to), before);
        }
    }
}

TEST_F(HBFileEncryptCopyTest, ClientFormChecksTheSourceDescription)
{
    const std::string plain = MakeSource("plain.qbd12");
    const std::string encrypted = fFolder / "enc.qbd12";
    ASSERT_FALSE(HBEncryptionHandler::EncryptDecryptFile(
        PathOf(plain), nullptr, PathOf(encrypted), 2, unistringSecure(u"client"), unistring(), unistring()));
    HBEncryptionHandler::sUserKeyCache.ClearAll();
    HBEncryptionInfo info;
    ASSERT_FALSE(HBEncryptionInfoFileReader::ReadInfo(PathOf(encrypted), info));
    const uint8_t* id = info.GetFileId();
    const uint8_t otherId[kHBFileIdSize] = {1, 2, 3};
    const UniversalPath second = PathOf(plain);

    struct Case
    {
        const char* name;
        const UniversalPath* secondPath;
        const uint8_t* sourceId;
        uint8_t sourceType;
        int result;
    } cases[] = {
        {"a second file", &second, id, 2, -1},
        {"another identifier", nullptr, otherId, 2, kHBErrNotDatabase},
        {"said to be plain", nullptr, id, 0, kHBErrNotDatabase},
        {"as read", nullptr, id, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = fFolder / "client.qbd12";
        Answers answers{{u"client"}};
        HBEncryptionHandler::SetFileEncryptionKeyCallback(AnswerKey, &answers);
        const Error error = HBEncryptionHandler::EncryptDecryptFile(
            PathOf(encrypted), c.secondPath, PathOf(target), info, c.sourceId, c.sourceType, 0,
            unistringSecure(), unistring(), unistring(), true, 4096, 4096);
        HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
        EXPECT_EQ(error.GetCode(), Error(c.result).GetCode());
        EXPECT_EQ(std::filesystem::exists(target), c.result == 0);
    }
    EXPECT_EQ(Tree(fFolder / "client.qbd12"), Tree(plain)) << "decrypted by the client's form";
}

TEST_F(HBFileEncryptCopyTest, RoundTripRunsUnderPageLevelLocking)
{
    const std::string plain = MakeSource("plain.qbd12");
    const Bytes original = Tree(plain);
    const Bytes before = ReadAll(plain);
    const std::string encrypted = fFolder / "enc.qbd12", back = fFolder / "back.qbd12";

    // The copies run with the engine made with page-level locking; the trees are compared after.
    HBEngine::Shutdown();
    HBEngine::Startup(true, 8192, nullptr, true);
    ASSERT_TRUE(HBEngine::sEngine->IsPageLevelLocking());
    const unistringSecure passcode(u"page locks");
    Error error = HBEncryptionHandler::EncryptDecryptFile(PathOf(plain), nullptr, PathOf(encrypted), 2,
                                                          passcode, unistring(u"hint"), unistring());
    EXPECT_FALSE(error) << "encrypt: " << error.GetCode();
    HBEncryptionHandler::sUserKeyCache.ClearAll();
    error = HBEncryptionHandler::EncryptDecryptFile(PathOf(encrypted), &passcode, PathOf(back), 0,
                                                    unistringSecure(), unistring(), unistring());
    EXPECT_FALSE(error) << "decrypt: " << error.GetCode();
    HBEngine::Shutdown();
    HBEngine::Startup(true, 8192, nullptr, false);
    ASSERT_TRUE(std::filesystem::exists(back));

    EXPECT_EQ(ReadAll(plain), before) << "the source is never written";
    EXPECT_EQ(HBEncryptionInfoFileReader::GetEncryptionType(PathOf(encrypted)), 2);
    EXPECT_EQ(HBEncryptionInfoFileReader::GetEncryptionType(PathOf(back)), 0);
    EXPECT_EQ(Tree(encrypted, {u"page locks"}), original);
    EXPECT_EQ(Tree(back), original);
}
