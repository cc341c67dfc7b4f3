// Engine events: nothing is built without a registered queue (or once it is gone), each form fills
// its fields, and the guest account travels under its display name.
#include "Vireo/DBEngine/Session/DBEventSender.h"

#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/DBEngine/Schema/DBResourceBuilder.h"
#include "Vireo/DBEngine/Session/DBAuthenticationInfo.h"
#include "Vireo/Support/Crypto.h"

#include "../../Storage/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Session/DBSession.h"

#include <gtest/gtest.h>

using namespace Vireo;
using namespace Vireo::EngineTest;

namespace {

unistring U(const char* text) { return unistring(text, Unicode::kEncoding_UTF8); }

class DBEventSenderTest : public EngineFixture<>
{
protected:
    DBEventSenderTest() : EngineFixture<>("vireo_dbevents_") {}
    void SetUp() override
    {
        EngineFixture<>::SetUp();
        unsigned badLine = 0;
        ASSERT_FALSE(DBResourceBuilder::BuildResourceFile("table 129\n118 Visitor\n", PathOf(fFolder / "s.dls"),
                                                          badLine));
        ASSERT_TRUE(DBResource::OpenResourceFile(PathOf(fFolder / "s.dls")));
        fQueue = std::make_shared<MsgQ>();
        HBEngine::sEngine->SetEventQueue(fQueue);
    }
    void TearDown() override
    {
        while (Msg* left = fQueue->TryGetMsg())
            delete left;
        DBResource::CloseResource();
        EngineFixture<>::TearDown();
    }
    std::unique_ptr<EngineEventMsg> Next()
    {
        return std::unique_ptr<EngineEventMsg>(static_cast<EngineEventMsg*>(fQueue->TryGetMsg()));
    }

    std::shared_ptr<MsgQ> fQueue;
};

DBAuthenticationInfo Login(const char* name)
{
    DBAuthenticationInfo info;
    info.SetToUserNamePassword(unistringSecure(U(name)), unistringSecure(U("secret")));
    info.SetPrivilegeExtension(U("qbxdbc"));
    return info;
}

} // namespace

TEST_F(DBEventSenderTest, EachFormFillsItsFields)
{
    RCConnection connection(77, CRC(), "peer");
    UniversalPath path;
    path.SetCommandLineFormat(U("/data/Invoices.qbx"), false);

    DBEventSender::Send(DBEventSender::kEventConnect, Login("Ann"), U("client A"), 12, &connection);
    DBEventSender::Send(DBEventSender::kEventDisconnect, 13, &connection);
    DBEventSender::Send(DBEventSender::kEventLoginFailed, Login("Bob"), U("client B"), path, 1, 0, 212);
    DBEventSender::Send(DBEventSender::kEventOpenFailed, U("ext"), U("client C"), path, 4, 5, 6);

    auto a = Next();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetMsgCode(), 1);
    EXPECT_EQ(a->fAccountName, U("Ann"));
    EXPECT_EQ(a->fConnectionID, 77u);
    EXPECT_EQ(a->fSessionID, 12u);
    EXPECT_EQ(a->fTexts[0], U("client A"));
    EXPECT_EQ(a->fTexts[1], U("qbxdbc"));

    auto b = Next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetMsgCode(), 2);
    EXPECT_TRUE(b->fAccountName.empty());
    EXPECT_EQ(b->fConnectionID, 77u);
    EXPECT_EQ(b->fSessionID, 13u);

    auto c = Next();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetMsgCode(), 31);
    EXPECT_EQ(c->fAccountName, U("Bob"));
    EXPECT_EQ(c->fFileName, U("Invoices.qbx"));
    EXPECT_EQ(c->fPath[2], U("Invoices.qbx"));
    EXPECT_EQ(c->fPath[0], path.GetType());
    EXPECT_EQ(c->fNumbers[0], 1u);
    EXPECT_EQ(c->fNumbers[2], 212u);
    // The password is nowhere in the message.
    for (const unistring& text : c->fTexts)
        EXPECT_EQ(text.find(U("secret")), unistring::npos);

    auto d = Next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->fTexts[0], U("client C"));
    EXPECT_EQ(d->fTexts[1], U("ext"));
    EXPECT_EQ(d->fNumbers[1], 5u);
    EXPECT_FALSE(Next());
}

TEST_F(DBEventSenderTest, TheGuestTravelsUnderItsDisplayName)
{
    DBEventSender::Send(DBEventSender::kEventConnect, DBAuthenticationInfo(DBAuthenticationInfo::kAuthGuest), U(""),
                        1, nullptr);
    auto msg = Next();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->fAccountName, U("Visitor"));
    EXPECT_NE(msg->fAccountName, DBAuthenticationInfo::GetGuestAccountName());
    EXPECT_EQ(msg->fConnectionID, 0u);
}

TEST_F(DBEventSenderTest, NoQueueNoMessage)
{
    HBEngine::sEngine->SetEventQueue(std::weak_ptr<MsgQ>());
    EXPECT_FALSE(DBEventSender::HasEventQueue());
    DBEventSender::Send(DBEventSender::kEventDisconnect, 1, nullptr);
    EXPECT_FALSE(fQueue->PeekMsg());

    // A queue whose owner is gone counts as none.
    {
        auto gone = std::make_shared<MsgQ>();
        HBEngine::sEngine->SetEventQueue(gone);
    }
    EXPECT_FALSE(DBEventSender::HasEventQueue());
    EXPECT_FALSE(DBEventSender::Post(DBEventSender::NewEngineEventMsg(2, U("x"))));
}

TEST(DBEventSenderFileUserTest, ALoginOnAFileUserNamesItsSessionAndFile)
{
    CoreTest::CoreFixture core("DBEventSenderFileUser");
    auto queue = std::make_shared<MsgQ>();
    HBEngine::sEngine->SetEventQueue(queue);
    DBSession& session = core.NewSession(Login("Ann"));
    auto user = core.CreateAndOpen(session, "Sales");
    ASSERT_NE(user, nullptr);
    DBEventSender::Send(DBEventSender::kEventOpenedWithPrivilegeSet, Login("Ann"), *user);
    DBEventSender::Send(DBEventSender::kEventClientEnded, Login("Ann"), *user, U("Data Entry"));
    std::unique_ptr<EngineEventMsg> opened(static_cast<EngineEventMsg*>(queue->TryGetMsg()));
    std::unique_ptr<EngineEventMsg> ended(static_cast<EngineEventMsg*>(queue->TryGetMsg()));
    ASSERT_TRUE(opened && ended);
    EXPECT_EQ(opened->GetMsgCode(), 30);
    EXPECT_EQ(opened->fSessionID, session.GetSessionID());
    EXPECT_EQ(opened->fFileNumber, static_cast<uint32_t>(user->GetFile()->GetFileNumber()));
    EXPECT_EQ(opened->fTexts[0], session.GetSessionName());
    EXPECT_EQ(opened->fTexts[2], user->GetPrivilegeSetNameNonLocalized());
    EXPECT_EQ(opened->fFileName, user->GetFile()->GetPath().GetName());
    EXPECT_EQ(ended->fTexts[2], U("Data Entry"));
    EXPECT_EQ(ended->fAccountName, U("Ann"));
    (void)session.CloseFileUser(user);
    HBEngine::sEngine->SetEventQueue(std::weak_ptr<MsgQ>());
}
