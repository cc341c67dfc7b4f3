#include "Vireo/Support/Errors.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Vireo/Support/RefCountedObj.h"
#include "Vireo/Support/Unicode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace Vireo {
namespace {

// A detail that counts its live instances, to see exactly when the shared copy goes.
class CountedDetail : public ExtendedError
{
public:
    explicit CountedDetail(int code, int ordinal = 0) : ExtendedError(code, ordinal) { ++sLive; }
    CountedDetail(const CountedDetail& other) : ExtendedError(other) { ++sLive; }
    ~CountedDetail() override { --sLive; }
    CountedDetail* MakePtr() const override { return new CountedDetail(*this); }
    static std::atomic<int> sLive;
};
std::atomic<int> CountedDetail::sLive{0};

TEST(ErrorsTest, PlainCodesCarryNoDetail)
{
    const std::size_t before = Error::CountExtendedErrors();
    Error e(12);
    Error copy(e);
    Error assigned;
    assigned = copy;
    EXPECT_EQ(sizeof(Error), 4u);
    EXPECT_EQ(assigned.GetCode(), 12);
    EXPECT_EQ(assigned.GetIndex(), 0);
    EXPECT_EQ(assigned.GetExtendedError(), nullptr);
    EXPECT_TRUE(static_cast<bool>(assigned));
    EXPECT_FALSE(static_cast<bool>(Error()));
    EXPECT_EQ(Error::CountExtendedErrors(), before);

    // Codes are 16-bit: -1 is stored as 0xFFFF and compares equal both ways.
    Error minusOne(-1);
    EXPECT_EQ(minusOne.GetCode(), 0xFFFF);
    EXPECT_TRUE(minusOne == -1);
    EXPECT_TRUE(minusOne == 65535);
    EXPECT_TRUE(Error(20401) == Error(20401));
    EXPECT_FALSE(Error(20401) == 20402);
}

// Plain codes never take the map's lock: with the lock held elsewhere they still go through.
TEST(ErrorsTest, PlainCodesDoNotLock)
{
    std::unique_lock<std::mutex> held(Error::sMapMutex);
    std::packaged_task<int()> work([] {
        Error e(12);
        Error copy(e);
        Error assigned;
        assigned = copy;
        assigned = Error(13);
        Error moved(std::move(copy));
        return assigned.GetCode() + moved.GetCode() + (e.GetExtendedError() == nullptr ? 0 : 1000);
    });
    std::future<int> result = work.get_future();
    std::thread thread(std::move(work));
    const bool finished = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    held.unlock();
    thread.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(result.get(), 25);
}

TEST(ErrorsTest, CopiesShareOneDetailThatGoesWithTheLast)
{
    const std::size_t before = Error::CountExtendedErrors();
    {
        auto first = std::make_unique<Error>();
        first->Set(CountedDetail(20403, 5));
        EXPECT_EQ(first->GetCode(), 20403);
        ASSERT_NE(first->GetIndex(), 0);
        EXPECT_EQ(CountedDetail::sLive.load(), 1);

        Error copy(*first);
        EXPECT_EQ(copy.GetIndex(), first->GetIndex());
        EXPECT_EQ(copy.GetExtendedError(), first->GetExtendedError());
        EXPECT_EQ(copy.GetExtendedError()->GetReferenceCount(), 2);

        Error assigned;
        assigned = copy;
        EXPECT_EQ(assigned.GetExtendedError()->GetReferenceCount(), 3);
        assigned = 7; // a plain code drops the detail
        EXPECT_EQ(assigned.GetIndex(), 0);
        EXPECT_EQ(copy.GetExtendedError()->GetReferenceCount(), 2);

        first.reset();
        EXPECT_EQ(CountedDetail::sLive.load(), 1);
        EXPECT_EQ(Error::CountExtendedErrors(), before + 1);

        ExtendedError out;
        EXPECT_TRUE(out.RetrieveIt(copy));
        EXPECT_EQ(out.GetCode(), 20403);
        EXPECT_EQ(out.GetOrdinal(), 5);
    }
    EXPECT_EQ(CountedDetail::sLive.load(), 0);
    EXPECT_EQ(Error::CountExtendedErrors(), before);
}

TEST(ErrorsTest, MovesAndSelfAssignmentKeepOneReferenceEach)
{
    Error e;
    e.Set(CountedDetail(30));
    const uint16_t index = e.GetIndex();
    e = e;
    EXPECT_EQ(e.GetIndex(), index);
    EXPECT_EQ(e.GetExtendedError()->GetReferenceCount(), 1);

    Error moved(std::move(e));
    EXPECT_EQ(moved.GetIndex(), index);
    EXPECT_EQ(moved.GetExtendedError()->GetReferenceCount(), 1);

    Error other;
    other.Set(CountedDetail(31));
    EXPECT_EQ(CountedDetail::sLive.load(), 2);
    other = std::move(moved); // other's own detail is released
    EXPECT_EQ(other.GetIndex(), index);
    EXPECT_EQ(other.GetCode(), 30);
    EXPECT_EQ(CountedDetail::sLive.load(), 1);

    Error sameEntry(other);
    other = std::move(sameEntry);
    EXPECT_EQ(other.GetExtendedError()->GetReferenceCount(), sameEntry.GetIndex() == 0 ? 1 : 2);
}

TEST(ErrorsTest, DetailOfCodeZeroReleasesAndAttachesNothing)
{
    Error e;
    e.Set(CountedDetail(20403));
    ASSERT_NE(e.GetIndex(), 0);
    e.Set(ExtendedError(0));
    EXPECT_EQ(e.GetCode(), 0);
    EXPECT_EQ(e.GetIndex(), 0);
    EXPECT_EQ(CountedDetail::sLive.load(), 0);

    // The code keeps only its low 16 bits.
    e.Set(ExtendedError(0x10000 + 25));
    EXPECT_EQ(e.GetCode(), 25);
    // A 16-bit zero is success, and nothing is attached.
    e.Set(ExtendedError(0x10000));
    EXPECT_EQ(e.GetCode(), 0);
    EXPECT_EQ(e.GetIndex(), 0);
}

TEST(ErrorsTest, SetAgainReplacesTheDetail)
{
    Error e;
    e.Set(CountedDetail(1));
    Error keeper(e);
    e.Set(CountedDetail(2));
    EXPECT_NE(e.GetIndex(), keeper.GetIndex());
    EXPECT_EQ(e.GetExtendedError()->GetCode(), 2);
    EXPECT_EQ(keeper.GetExtendedError()->GetCode(), 1);
    EXPECT_EQ(keeper.GetExtendedError()->GetReferenceCount(), 1);
    e.Set(CountedDetail(3));
    EXPECT_EQ(CountedDetail::sLive.load(), 2);
}

TEST(ErrorsTest, StaleIndexGivesNoDetail)
{
    Error e(44);
    e.SetErrorIndexInternal(0xFFF0); // not in the map
    EXPECT_EQ(e.GetIndex(), 0);
    EXPECT_EQ(e.GetCode(), 44);
    EXPECT_EQ(e.GetExtendedError(), nullptr);
}

TEST(ErrorsTest, KindsCopyTheirDetailsOut)
{
    ErrorCount count;
    count += 0;
    count += 7;
    count += 9;
    EXPECT_EQ(count.GetCode(), 9);
    EXPECT_EQ(count.GetOrdinal(), 2);

    Error plain(20401);
    ErrorString fromPlain(plain);
    EXPECT_EQ(fromPlain.GetCode(), 20401);
    EXPECT_EQ(fromPlain.GetOrdinal(), 0);
    EXPECT_TRUE(fromPlain.GetText().empty());

    Error withText;
    withText.Set(ErrorString(20403, unistring(u"abc")));
    EXPECT_EQ(withText.GetCode(), 20403);
    ErrorString text(withText);
    EXPECT_EQ(text.GetText(), unistring(u"abc"));
    ErrorDetail wrongKind;
    EXPECT_FALSE(wrongKind.Retrieve(withText));

    Error withDetail;
    withDetail.Set(ErrorDetail(20402, 13, int64_t(1) << 40));
    ErrorDetail detail;
    ASSERT_TRUE(detail.Retrieve(withDetail));
    EXPECT_EQ(detail.GetCode(), 20402);
    EXPECT_EQ(detail.GetOrdinal(), 13);
    EXPECT_EQ(detail.GetDetail(), int64_t(1) << 40);
    EXPECT_FALSE(ErrorString().Retrieve(withDetail));

    const unsigned char der[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    Error withCertificate;
    withCertificate.Set(ErrorCertificate(20603, der, sizeof der));
    ErrorCertificate certificate;
    ASSERT_TRUE(certificate.Retrieve(withCertificate));
    EXPECT_EQ(certificate.GetCertificate(), std::vector<unsigned char>(der, der + sizeof der));
}

TEST(ErrorsTest, FileErrorKeepsItsNestedErrorAlive)
{
    const std::size_t before = Error::CountExtendedErrors();
    {
        Error outer;
        {
            Error inner;
            inner.Set(CountedDetail(20402, 2));
            outer.Set(DBFileError(802, inner, unistring(u"file"), unistring(u"/data/"), unistring(u"a.qb"),
                                  unistring(u"cannot open")));
        }
        EXPECT_EQ(CountedDetail::sLive.load(), 1); // held through the file error's nested error
        DBFileError out;
        ASSERT_TRUE(out.Retrieve(outer));
        EXPECT_EQ(out.GetCode(), 802);
        EXPECT_EQ(out.GetError().GetCode(), 20402);
        EXPECT_EQ(out.GetFileName(), unistring(u"a.qb"));
        EXPECT_EQ(out.GetDirectory(), unistring(u"/data/"));
        EXPECT_EQ(out.GetPathType(), unistring(u"file"));
        EXPECT_EQ(out.GetText(), unistring(u"cannot open"));
        ExtendedError nested;
        ASSERT_TRUE(nested.RetrieveIt(out.GetError()));
        EXPECT_EQ(nested.GetOrdinal(), 2);

        DBFileError own(805, unistring(), unistring(), unistring(u"b.qb"), unistring());
        EXPECT_EQ(own.GetError().GetCode(), 805);
    }
    EXPECT_EQ(CountedDetail::sLive.load(), 0);
    EXPECT_EQ(Error::CountExtendedErrors(), before);
}

// Indexes wrap after 65,535: an index still attached must never be handed out again.
TEST(ErrorsTest, WrappedIndexSkipsLiveEntries)
{
    Error keeper;
    keeper.Set(CountedDetail(111, 42));
    const uint16_t kept = keeper.GetIndex();
    Error neighbour;
    neighbour.Set(CountedDetail(112));
    const uint16_t next = neighbour.GetIndex();

    bool wrapped = false;
    uint16_t last = next;
    for (int i = 0; i < 70000; ++i) {
        Error e;
        e.Set(ExtendedError(500 + (i % 7)));
        ASSERT_NE(e.GetIndex(), 0);
        ASSERT_NE(e.GetIndex(), kept);
        ASSERT_NE(e.GetIndex(), next);
        if (e.GetIndex() < last) wrapped = true;
        last = e.GetIndex();
        ASSERT_EQ(e.GetExtendedError()->GetCode(), 500 + (i % 7));
    }
    EXPECT_TRUE(wrapped);
    ExtendedError out;
    ASSERT_TRUE(out.RetrieveIt(keeper));
    EXPECT_EQ(out.GetCode(), 111);
    EXPECT_EQ(out.GetOrdinal(), 42);
    EXPECT_EQ(keeper.GetExtendedError()->GetReferenceCount(), 1);
}

// With every index in use, Set keeps the code, attaches nothing and loses no memory.
TEST(ErrorsTest, FullMapAttachesNothingAndDoesNotWait)
{
    std::vector<Error> held;
    held.reserve(65535);
    while (Error::CountExtendedErrors() < 65535) {
        held.emplace_back();
        held.back().Set(ExtendedError(9));
    }
    const int liveBefore = CountedDetail::sLive.load();
    Error extra;
    extra.Set(CountedDetail(77));
    EXPECT_EQ(extra.GetCode(), 77);
    EXPECT_EQ(extra.GetIndex(), 0);
    EXPECT_EQ(CountedDetail::sLive.load(), liveBefore);

    std::set<uint16_t> indexes;
    for (const Error& e : held)
        indexes.insert(e.GetIndex());
    EXPECT_EQ(indexes.size(), held.size());
    EXPECT_EQ(indexes.count(0), 0u);

    const uint16_t freed = held[1000].GetIndex();
    held[1000] = 0;
    extra.Set(CountedDetail(78));
    EXPECT_EQ(extra.GetIndex(), freed);
    EXPECT_EQ(extra.GetExtendedError()->GetCode(), 78);
}

// Copies of one error released on many threads at once: the detail goes exactly once, and
// never while a copy still holds it.
TEST(ErrorsTest, CopiesReleasedOnManyThreads)
{
    const std::size_t before = Error::CountExtendedErrors();
    for (int round = 0; round < 200; ++round) {
        std::vector<Error> copies;
        {
            Error e;
            e.Set(CountedDetail(round + 1, round));
            copies.assign(4, e);
        }
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&copies, &go, t, round] {
                while (!go.load())
                    std::this_thread::yield();
                for (int k = 0; k < 20; ++k) {
                    Error local(copies[t]);
                    ExtendedError out;
                    if (!out.RetrieveIt(local) || out.GetOrdinal() != round)
                        ADD_FAILURE() << "detail lost while held";
                }
                copies[t] = 0;
            });
        }
        go = true;
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(CountedDetail::sLive.load(), 0);
        ASSERT_EQ(Error::CountExtendedErrors(), before);
    }
}

// Errors attached at the same time on many threads each keep their own detail.
TEST(ErrorsTest, ConcurrentSetsGetDistinctIndexes)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 3000;
    std::vector<std::vector<Error>> held(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&held, t] {
            for (int i = 0; i < kPerThread; ++i) {
                held[t].emplace_back();
                held[t].back().Set(ExtendedError(1 + t, i));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<uint16_t> indexes;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            const Error& e = held[t][i];
            indexes.insert(e.GetIndex());
            ExtendedError out;
            ASSERT_TRUE(out.RetrieveIt(e));
            ASSERT_EQ(out.GetCode(), 1 + t);
            ASSERT_EQ(out.GetOrdinal(), i);
        }
    }
    EXPECT_EQ(indexes.size(), std::size_t(kThreads * kPerThread));
}

class Tracked : public RefCountedObj
{
public:
    explicit Tracked(int* destroyed) : fDestroyed(destroyed) {}
    ~Tracked() override { ++*fDestroyed; }

private:
    int* fDestroyed;
};

TEST(ErrorsTest, RefCountedObjAndPtr)
{
    int destroyed = 0;
    {
        Tracked* object = new Tracked(&destroyed);
        RefCountedObjPtr<Tracked> ptr(object);
        EXPECT_EQ(object->GetReferenceCount(), 1);
        ptr.Set(object); // the same pointer changes nothing
        EXPECT_EQ(object->GetReferenceCount(), 1);
        RefCountedObjPtr<Tracked> copy(ptr);
        EXPECT_EQ(object->GetReferenceCount(), 2);
        copy.Set(nullptr);
        EXPECT_EQ(object->GetReferenceCount(), 1);
        ptr = new Tracked(&destroyed); // the first object loses its last reference
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 2);

    // An object that does not delete itself on release only drops its count.
    Tracked local(&destroyed);
    local.SetDeleteWhenReleased(false);
    EXPECT_EQ(local.AddReference(), 1);
    EXPECT_EQ(local.RemoveReference(), 0);
    EXPECT_EQ(destroyed, 2);
}

// An old object holding the only reference to the new one must not destroy it on the way out.
TEST(ErrorsTest, PtrSetToAnObjectOwnedByTheOldOne)
{
    struct Node : RefCountedObj
    {
        RefCountedObjPtr<Node> next;
    };
    RefCountedObjPtr<Node> head(new Node);
    head->next = new Node;
    Node* second = head->next.Get();
    head = second;
    EXPECT_EQ(head.Get(), second);
    EXPECT_EQ(second->GetReferenceCount(), 1);
}

class CountingItem : public DispatchQueueObject
{
public:
    explicit CountingItem(std::atomic<int>* counter) : fCounter(counter) {}
    void dispatchCallBack() override { fCounter->fetch_add(1); }

private:
    std::atomic<int>* fCounter;
};

class IndexBuilder : public DispatchQueueGroupBase
{
public:
    explicit IndexBuilder(unsigned width)
    {
        fGroup = std::make_shared<Platform::DispatchGroup>();
        fQueue = std::make_shared<Platform::DispatchQueue>(width);
    }
    bool WaitAll() { return fGroup->Wait(std::chrono::seconds(120)); }
};

TEST(ErrorsTest, DispatchRunsEveryItemAsAGroupMember)
{
    std::atomic<int> counter{0};
    std::vector<CountingItem> items(200, CountingItem(&counter));
    IndexBuilder builder(4);
    for (CountingItem& item : items)
        builder.DispatchTaskAsync(&item);
    builder.DispatchTaskAsync(nullptr);
    ASSERT_TRUE(builder.WaitAll());
    EXPECT_EQ(counter.load(), 200);

    // Without a queue the item runs on the caller's thread.
    struct Inline : DispatchQueueGroupBase
    {
    } inlineGroup;
    inlineGroup.DispatchTaskAsync(&items[0]);
    EXPECT_EQ(counter.load(), 201);
    // The base item does nothing.
    DispatchQueueObject nothing;
    builder.DispatchTaskAsync(&nothing);
    EXPECT_TRUE(builder.WaitAll());
}

TEST(ErrorsTest, DispatchQueueDrainsQueuedWorkWhenDestroyed)
{
    Platform::DispatchGroup group;
    std::atomic<int> counter{0};
    {
        Platform::DispatchQueue serial(1);
        EXPECT_EQ(serial.Width(), 1u);
        for (int i = 0; i < 50; ++i)
            Platform::DispatchGroupAsync(group, serial, &counter, [](void* context) {
                static_cast<std::atomic<int>*>(context)->fetch_add(1);
            });
    }
    EXPECT_EQ(counter.load(), 50);
    EXPECT_EQ(group.Pending(), 0u);
    EXPECT_TRUE(group.Wait(std::chrono::milliseconds(0)));
}

} // namespace
} // namespace Vireo
