// A session destroyed while another thread is still tearing down one of its file users (the last
// holder of the file user dropped it there): the session's destructor waits for that teardown,
// which runs to its end with the session alive, and a teardown that starts after the session
// began to go runs without it.
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Session/DBSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace Vireo;

namespace {

// Signals when a file user's teardown has reached the session, then lingers there, as a slow
// teardown on the controller's thread would.
struct TeardownProbe
{
    std::promise<void> fReached;
    std::atomic<int> fCalls{0};
    std::atomic<bool> fReturned{false};
    std::chrono::milliseconds fLinger{200};
};

// The probe of the running test. A teardown may enter the override while the session's own
// destructor has already run, so the override reads nothing of its object.
TeardownProbe* gProbe = nullptr;

class SlowTeardownSession : public DBSession
{
public:
    explicit SlowTeardownSession(TeardownProbe& probe) : DBSession(DBAuthenticationInfo()) { gProbe = &probe; }
    Error DestroyFileUser(DBFileUser& fileUser) override
    {
        if (gProbe->fCalls.fetch_add(1) == 0) gProbe->fReached.set_value();
        std::this_thread::sleep_for(gProbe->fLinger);
        const Error error = DBSession::DestroyFileUser(fileUser);
        gProbe->fReturned = true;
        return error;
    }
};

std::shared_ptr<DBFileUser> AddFileUser(DBSession& session)
{
    std::shared_ptr<DBFileUser> user = DBFileUser::Create(session, nullptr, nullptr);
    EXPECT_TRUE(session.GetFileUserMap().insert_if_unique(user));
    return user;
}

TEST(ThreadSessionTeardown, SessionWaitsForAFileUserTornDownOnAnotherThread)
{
    TeardownProbe probe;
    auto* session = new SlowTeardownSession(probe);
    std::shared_ptr<DBFileUser> user = AddFileUser(*session);

    std::thread controller([held = std::move(user)]() mutable {
        held.reset(); // the last holder: the teardown runs here
    });
    probe.fReached.get_future().wait();
    // The teardown is inside the session: the session must outlive it (what follows the
    // session's part, the file user's own destructor, still uses the session too).
    delete session;
    EXPECT_TRUE(probe.fReturned.load()) << "the session went while its file user was still being torn down";
    controller.join();
    EXPECT_EQ(probe.fCalls.load(), 1);
}

TEST(ThreadSessionTeardown, ATeardownAfterTheSessionWentRunsWithoutIt)
{
    TeardownProbe probe;
    probe.fLinger = std::chrono::milliseconds(0);
    std::shared_ptr<DBFileUser> user;
    {
        SlowTeardownSession session(probe);
        user = AddFileUser(session);
    }
    EXPECT_EQ(user->GetSession(), nullptr);
    std::thread other([held = std::move(user)]() mutable { held.reset(); });
    other.join();
    EXPECT_EQ(probe.fCalls.load(), 0) << "a detached file user never calls back into its session";
}

TEST(ThreadSessionTeardown, ManyFileUsersDroppedWhileTheSessionGoes)
{
    for (int round = 0; round < 20; ++round) {
        // A session of the base class itself: a subclass's own destructor would run before the
        // base one waits, while teardowns may still call its virtual functions.
        auto* session = new DBSession(DBAuthenticationInfo());
        std::vector<std::thread> threads;
        std::atomic<int> done{0};
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([user = AddFileUser(*session), &done]() mutable {
                std::this_thread::yield();
                user.reset();
                ++done;
            });
        }
        delete session;
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(done.load(), 4);
    }
}

} // namespace
