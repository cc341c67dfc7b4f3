// Test fixtures for the engine's file-backed tests: the engine started for each test, with or
// without page-level locking, its cache's flush delay pushed out of the test's way, database files
// made in a temporary folder and closed before the engine stops, and for fixtures given a key text
// a key provider that answers it. A fixture belongs to the test's thread; the files it makes may be
// used by the test's own threads.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/Support/Unicode.h"

#include "EngineTestFiles.h"

namespace Vireo::EngineTest {

// One lock per file; with page-level locking positions run on the page-locked tree.
inline void StartEngine(bool pageLevelLocking)
{
    HBEngine::Startup(true, 8192, nullptr, pageLevelLocking);
    HBEngine::sEngine->GetCache().SetFlushDelay(3600);
}

// The instance names of a suite run on both access methods (its parameter: page-level locking).
inline std::string AccessMethodName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "PageLocked" : "Slots";
}

// Gives the key text its context points to (a std::u16string) at the first attempt, then gives up.
inline Error AnswerKeyText(HBFile*, int attempt, unistringSecure& key, bool& keepAsking, bool& remember,
                           void* context)
{
    remember = false;
    keepAsking = false;
    if (attempt > 0 || context == nullptr) return Error(-1);
    key.assign(*static_cast<const std::u16string*>(context));
    return Error();
}

// Base is ::testing::Test or ::testing::TestWithParam<bool>; with the latter the parameter says
// whether the engine runs with page-level locking.
template <class Base = ::testing::Test> class EngineFixture : public Base
{
protected:
    // The prefix names the suite in a stray folder's name; a key text, when given, encrypts the
    // files made encrypted and is what the key provider answers while the test runs.
    explicit EngineFixture(const std::string& folderPrefix, std::u16string fileKey = {})
        : fFolder(folderPrefix), fFileKey(std::move(fileKey))
    {
    }

    virtual bool PageLevelLocking() const
    {
        if constexpr (std::is_base_of_v<::testing::WithParamInterface<bool>, Base>)
            return this->GetParam();
        else
            return false;
    }
    void SetUp() override
    {
        if (!fFileKey.empty()) HBEncryptionHandler::SetFileEncryptionKeyCallback(AnswerKeyText, &fFileKey);
        StartEngine(PageLevelLocking());
    }
    void TearDown() override
    {
        fFiles.clear();
        if (!fFileKey.empty()) {
            HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
            HBEncryptionHandler::sUserKeyCache.ClearAll();
        }
        HBEngine::Shutdown();
    }
    static void RestartEngine(bool pageLevelLocking)
    {
        HBEngine::Shutdown();
        StartEngine(pageLevelLocking);
    }

    // A new file in the folder, open; it closes when the test ends.
    HBFile& MakeFile(const std::string& name, bool encrypted = false)
    {
        fFiles.push_back(std::make_unique<HBFile>(PathOf(fFolder / name)));
        HBFile& file = *fFiles.back();
        if (encrypted) {
            EXPECT_FALSE(fFileKey.empty()) << "the fixture has no key for " << name;
            HBEncryptionInfo info;
            EXPECT_FALSE(info.GenerateWithUserKeyAndType(unistringSecure(unistring(fFileKey)), 2, 1));
            EXPECT_FALSE(file.CreateOpen(nullptr, &info));
        } else {
            EXPECT_FALSE(file.CreateOpen(nullptr, nullptr));
        }
        return file;
    }
    void Reopen(HBFile& file)
    {
        ASSERT_FALSE(file.Close());
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    }

    TempFolder fFolder;
    std::u16string fFileKey;
    std::vector<std::unique_ptr<HBFile>> fFiles;
};

// One plain file made before each test; a test that cannot have it does not run.
template <class Base = ::testing::Test> class OneFileFixture : public EngineFixture<Base>
{
protected:
    OneFileFixture(const std::string& folderPrefix, std::string fileName)
        : EngineFixture<Base>(folderPrefix), fFileName(std::move(fileName))
    {
    }
    void SetUp() override
    {
        EngineFixture<Base>::SetUp();
        fFile = &this->MakeFile(fFileName);
        ASSERT_FALSE(::testing::Test::HasFailure()) << fFileName << " could not be made";
    }

    std::string fFileName;
    HBFile* fFile = nullptr;
};

} // namespace Vireo::EngineTest
