// The engine-core fixture of the tests: a started DBEngineController, sessions, and database files
// made in a temporary folder and opened as file users of those sessions.
//
//     class MyTest : public Vireo::CoreTest::CoreFixtureTest {};   // gtest fixture, or
//     Vireo::CoreTest::CoreFixture core("MySuite");                // plain object in a test
//     DBSession& session = core.NewSession();                      // owned by the fixture
//     std::shared_ptr<DBFileUser> user = core.CreateAndOpen(session, "Sales");
//     ...                                                          // user has full access
//     core.CloseAll();                                             // or let the fixture go
//
// - CreateDatabaseFile(name) makes an empty database file "<name>.qbd12"-style (the engine's
//   extension) in the folder and closes it; OpenFile opens it for a session through
//   DBSession::OpenFileUser. A file user starts without privileges (no access); OpenFile grants
//   full access unless asked not to (fullAccess false), as a login would.
// - The file users are the test's own: the fixture keeps no reference. CloseAll deletes the
//   sessions (each closes the file users nobody else holds; one still held is detached from its
//   session and closes its file when released), then stops the controller. Release file users
//   before CloseAll so that their files close while the storage engine runs. The folder goes
//   with the fixture.
// - The controller, sessions and files belong to the test's thread; the file users may be used
//   by the test's own threads.
#pragma once

#include "Vireo/DBEngine/Controller/DBEngineController.h"
#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Session/DBAuthenticationInfo.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/tests/EngineTestFiles.h"
#include "Vireo/Support/UniversalPath.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Vireo::CoreTest {

using EngineTest::PathOf;
using EngineTest::TempFolder;

// The base session's behaviour, constructible by tests.
class TestSession : public DBSession
{
public:
    explicit TestSession(const DBAuthenticationInfo& authentication = DBAuthenticationInfo())
        : DBSession(authentication)
    {
    }
};

class CoreFixture
{
public:
    explicit CoreFixture(const std::string& folderPrefix = "VireoCore", bool start = true)
        : fFolder(folderPrefix), fController(std::make_unique<DBEngineController>())
    {
        if (start) Start();
    }
    ~CoreFixture() { CloseAll(); }
    CoreFixture(const CoreFixture&) = delete;
    CoreFixture& operator=(const CoreFixture&) = delete;

    // One lock per file, a small cache, no page-level locking; the cache's flush delay is pushed
    // out of the test's way.
    void Start()
    {
        fController->Start(true, 8192, nullptr, false);
        if (HBEngine::sEngine != nullptr) HBEngine::sEngine->GetCache().SetFlushDelay(3600);
    }

    DBEngineController& Controller() { return *fController; }
    const TempFolder& Folder() const { return fFolder; }

    // A new session owned by the fixture.
    DBSession& NewSession(const DBAuthenticationInfo& authentication = DBAuthenticationInfo())
    {
        fSessions.push_back(std::make_unique<TestSession>(authentication));
        return *fSessions.back();
    }
    // Deletes a session of the fixture now.
    void DeleteSession(DBSession& session)
    {
        for (auto it = fSessions.begin(); it != fSessions.end(); ++it) {
            if (it->get() == &session) {
                fSessions.erase(it);
                return;
            }
        }
    }

    // The engine path of name in the folder, with the engine's database extension.
    UniversalPath PathFor(const std::string& name) const
    {
        UniversalPath path = PathOf(fFolder / name);
        if (HBEngine::sEngine != nullptr && !path.HasExtension())
            path.SetExtension(HBEngine::sEngine->GetFileExtension());
        return path;
    }
    // The POSIX path of that file.
    std::string PosixPathFor(const std::string& name) const
    {
        return PathFor(name).GetOSCommandLineFormat();
    }

    // Makes an empty database file and closes it; false when it could not be made.
    bool CreateDatabaseFile(const std::string& name)
    {
        HBFile file(PathFor(name));
        if (file.CreateOpen(nullptr, nullptr)) return false;
        return !file.Close();
    }

    // Opens the file as a file user of the session; empty on failure (error tells why).
    std::shared_ptr<DBFileUser> OpenFile(DBSession& session, const std::string& name, uint32_t openingFlags = 0,
                                         bool fullAccess = true, Error* error = nullptr,
                                         const DBAuthenticationInfo& authentication = DBAuthenticationInfo())
    {
        std::shared_ptr<DBFileUser> user;
        Error result = session.OpenFileUser(user, UniversalPathList{PathFor(name)}, nullptr, authentication,
                                            openingFlags, nullptr);
        if (error != nullptr) *error = result;
        if (result) return nullptr;
        if (user != nullptr && fullAccess) user->SetPrivileges(HBKey<>(), true);
        return user;
    }

    std::shared_ptr<DBFileUser> CreateAndOpen(DBSession& session, const std::string& name, uint32_t openingFlags = 0,
                                              bool fullAccess = true)
    {
        if (!CreateDatabaseFile(name)) return nullptr;
        return OpenFile(session, name, openingFlags, fullAccess);
    }

    // Whether the closed file on disk carries the clean-close marker.
    bool IsMarkedClean(const std::string& name) const
    {
        const auto bytes = EngineTest::ReadAll(PosixPathFor(name));
        return bytes.size() > kCleanCloseOffset && bytes[kCleanCloseOffset] == kCleanCloseMarker;
    }

    // Deletes the sessions, stops the controller.
    void CloseAll()
    {
        fSessions.clear();
        if (fController != nullptr) fController->Shutdown();
    }

private:
    TempFolder fFolder;
    std::unique_ptr<DBEngineController> fController;
    std::vector<std::unique_ptr<TestSession>> fSessions;
};

// The gtest form: a started fixture per test, closed when the test ends.
class CoreFixtureTest : public ::testing::Test
{
protected:
    CoreFixtureTest() : fCore("VireoCoreTest") {}
    void TearDown() override { fCore.CloseAll(); }

    CoreFixture fCore;
};

} // namespace Vireo::CoreTest
