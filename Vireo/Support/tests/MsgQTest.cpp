#include "Vireo/Support/MsgQ.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Vireo/Support/MicroTick.h"
#include "Vireo/Support/Thread.h"

namespace Vireo {
namespace {

// A message that says who sent it and counts the live instances.
class SeqMsg : public Msg {
public:
    SeqMsg(int32_t code, int producer, int seq, std::atomic<int>* live = nullptr)
        : Msg(code), fProducer(producer), fSeq(seq), fLive(live)
    {
        if (fLive)
            ++*fLive;
    }
    ~SeqMsg() override
    {
        if (fLive)
            --*fLive;
    }
    int fProducer;
    int fSeq;
    std::atomic<int>* fLive;
};

TEST(MsgQTest, MessagesComeOutInPostingOrder)
{
    MsgQ queue;
    EXPECT_FALSE(queue.PeekMsg());
    EXPECT_EQ(queue.TryGetMsg(), nullptr);
    const int32_t codes[] = {5, kMsgStop, kMsgDebugStream, kMsgDebugUniStream, -1, 0};
    for (int32_t code : codes)
        queue.PostNewMsg(code);
    queue.PostMsg(nullptr); // ignored
    EXPECT_TRUE(queue.PeekMsg());
    EXPECT_TRUE(queue.PeekMsg()); // peeking takes nothing
    for (size_t i = 0; i < std::size(codes); ++i) {
        std::unique_ptr<Msg> msg(i % 2 == 0 ? queue.GetMsg() : queue.TryGetMsg());
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(msg->GetMsgCode(), codes[i]);
    }
    EXPECT_FALSE(queue.PeekMsg());
    EXPECT_EQ(queue.TryGetMsg(), nullptr);
}

TEST(MsgQTest, GetMsgTimedGivesUpOnAnEmptyQueue)
{
    MsgQ queue;
    const MicroTick start = MicroTick::Now();
    EXPECT_EQ(queue.GetMsgTimed(30), nullptr);
    EXPECT_GE(start.DiffCurrentMicroSecs(), 30'000u);
    EXPECT_EQ(queue.GetMsgTimed(0), nullptr);
    queue.PostNewMsg(9);
    std::unique_ptr<Msg> msg(queue.GetMsgTimed(kWaitForever));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->GetMsgCode(), 9);
}

TEST(MsgQTest, DestroyingAQueueDeletesWhatIsStillQueued)
{
    std::atomic<int> live{0};
    {
        MsgQ queue;
        for (int i = 0; i < 10; ++i)
            queue.PostMsg(new SeqMsg(1, 0, i, &live));
        delete queue.GetMsg();
        EXPECT_EQ(live.load(), 9);
    }
    EXPECT_EQ(live.load(), 0);
}

TEST(MsgQTest, BlockedGetMsgIsWokenByAPost)
{
    auto queue = std::make_shared<MsgQ>();
    std::vector<int32_t> codes;
    std::thread taker([&] {
        for (int i = 0; i < 3; ++i) {
            std::unique_ptr<Msg> msg(queue->GetMsg());
            codes.push_back(msg->GetMsgCode());
        }
    });
    queue->PostNewMsg(31);
    queue->PostNewMsg(32);
    queue->PostNewMsg(33);
    taker.join();
    EXPECT_EQ(codes, (std::vector<int32_t>{31, 32, 33}));
}

// Several producers post numbered messages to one queue; every message arrives exactly once,
// and each consumer sees every producer's messages in the order that producer posted them.
void RunProducersAndConsumers(int producers, int consumers, int perProducer)
{
    MsgQ queue;
    std::atomic<int> live{0};
    std::vector<std::vector<char>> received(producers, std::vector<char>(perProducer, 0));
    std::atomic<bool> outOfOrder{false};
    std::atomic<bool> duplicate{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c)
        threads.emplace_back([&, c] {
            std::vector<int> last(producers, -1);
            for (;;) {
                std::unique_ptr<Msg> msg(queue.GetMsg());
                if (msg->GetMsgCode() == kMsgStop)
                    break;
                auto* seq = static_cast<SeqMsg*>(msg.get());
                if (seq->fSeq <= last[seq->fProducer])
                    outOfOrder = true;
                last[seq->fProducer] = seq->fSeq;
                char& mark = received[seq->fProducer][seq->fSeq];
                if (mark)
                    duplicate = true;
                mark = 1;
            }
        });
    std::vector<std::thread> posters;
    for (int p = 0; p < producers; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i)
                queue.PostMsg(new SeqMsg(1, p, i, &live));
        });
    for (auto& thread : posters)
        thread.join();
    for (int c = 0; c < consumers; ++c)
        queue.PostNewMsg(kMsgStop);
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(outOfOrder.load());
    EXPECT_FALSE(duplicate.load());
    for (int p = 0; p < producers; ++p)
        for (int i = 0; i < perProducer; ++i)
            ASSERT_TRUE(received[p][i]) << "producer " << p << " message " << i;
    EXPECT_EQ(live.load(), 0);
    EXPECT_FALSE(queue.PeekMsg());
}

TEST(MsgQTest, ManyThreadsOnOneQueueLoseNothingAndKeepEachPostersOrder)
{
    struct Case {
        int producers, consumers, perProducer;
    };
    const Case cases[] = {{1, 1, 5000}, {4, 1, 2000}, {1, 4, 5000}, {6, 3, 1500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.producers << " producers, " << c.consumers << " consumers");
        RunProducersAndConsumers(c.producers, c.consumers, c.perProducer);
    }
}

TEST(MsgQTest, TryGetMsgNeverBlocksWhileOthersPost)
{
    MsgQ queue;
    constexpr int kMessages = 4000;
    std::thread poster([&] {
        for (int i = 0; i < kMessages; ++i)
            queue.PostNewMsg(i);
    });
    int taken = 0;
    int expected = 0;
    bool inOrder = true;
    const uint64_t limit = MicroTick::CurrentMicroSec() + 20'000'000;
    while (taken < kMessages && MicroTick::CurrentMicroSec() < limit) {
        if (Msg* msg = queue.TryGetMsg()) {
            inOrder = inOrder && msg->GetMsgCode() == expected++;
            ++taken;
            delete msg;
        }
    }
    poster.join();
    EXPECT_EQ(taken, kMessages);
    EXPECT_TRUE(inOrder);
}

} // namespace
} // namespace Vireo
