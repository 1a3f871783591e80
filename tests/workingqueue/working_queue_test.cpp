/*
 * Checks a bounded, first-in first-out queue that threads share, which takes items by reference
 * and hands back their addresses, so the tests own the items and compare pointers. Length covers
 * the items in the queue, while Pending is what Wait waits on and must return to zero. Blocking is
 * shown by running a call through std::async and expecting a short wait on its future to time out;
 * a take or a stop request must then release the call before get() can return. The last test puts
 * producers and takers together and checks the hand-over as a whole.
 */
#include "workingqueue/working_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using workingqueue::WorkingQueue;
using namespace std::chrono_literals;

TEST(WorkingQueue, ItemsComeOutInTheOrderTheyWentIn) {
    WorkingQueue<std::string> queue(20);
    std::string a = "A", b = "B", c = "C";
    queue.Enqueue(a);
    queue.Enqueue(b);
    queue.Enqueue(c);
    EXPECT_EQ(queue.Length(), 3);
    EXPECT_EQ(queue.Pending(), 3);
    // Nobody asks this source to stop, so its token never ends a Dequeue; the calls below return
    // because an item is there.
    std::stop_source never;
    EXPECT_EQ(queue.Dequeue(never.get_token()), &a);  // the very record, not a copy
    EXPECT_EQ(queue.DequeueNonBlocking(), &b);
    EXPECT_EQ(queue.Dequeue(never.get_token()), &c);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(queue.Pending(), 0);
    EXPECT_EQ(queue.DequeueNonBlocking(), nullptr);
}

// Wait runs on the test's own thread with nobody to take items, so it can return only if nothing
// is pending. Clear must therefore bring Pending from 2 to 0 along with Length, or the last Wait
// would hang.
TEST(WorkingQueue, FreshOrClearedQueueNeedsNoWaiting) {
    auto queue = WorkingQueue<int>::New(2);
    queue->Wait();
    queue->Clear();
    EXPECT_TRUE(queue->IsEmpty());

    int x = 1, y = 2;
    queue->Enqueue(x);
    queue->Enqueue(y);
    queue->Clear();
    EXPECT_TRUE(queue->IsEmpty());
    EXPECT_EQ(queue->Length(), 0);
    EXPECT_EQ(queue->Pending(), 0);
    queue->Wait();
}

TEST(WorkingQueue, DequeueWithEndedContext) {
    WorkingQueue<int> queue(4);
    std::stop_source stop;
    stop.request_stop();
    // Empty queue: none, at once.
    EXPECT_EQ(queue.Dequeue(stop.get_token()), nullptr);

    // Non-empty queue: either none (nothing changes) or the head item (the count drops).
    int item = 7;
    queue.Enqueue(item);
    // With a stop requested and an item ready, either outcome is allowed; the branches check that
    // the counts agree with the one that happened.
    int* taken = queue.Dequeue(stop.get_token());
    if (taken == nullptr) {
        EXPECT_EQ(queue.Pending(), 1);
        EXPECT_EQ(queue.Length(), 1);
    } else {
        EXPECT_EQ(taken, &item);
        EXPECT_EQ(queue.Pending(), 0);
    }
}

TEST(WorkingQueue, StoppingWakesAWaitingDequeue) {
    WorkingQueue<int> queue(4);
    std::stop_source stop;
    auto taken = std::async(std::launch::async, [&] { return queue.Dequeue(stop.get_token()); });
    // The timeout would also pass if the thread had not started yet; the result stays nullptr
    // either way, since the queue is empty and the stop is requested before get().
    EXPECT_EQ(taken.wait_for(50ms), std::future_status::timeout);
    stop.request_stop();
    EXPECT_EQ(taken.get(), nullptr);
    EXPECT_EQ(queue.Pending(), 0);
}

TEST(WorkingQueue, FullQueueBlocksEnqueueUntilATakeMakesRoom) {
    WorkingQueue<int> queue(2);
    int items[3] = {1, 2, 3};
    queue.Enqueue(items[0]);
    queue.Enqueue(items[1]);
    auto third = std::async(std::launch::async, [&] { queue.Enqueue(items[2]); });
    EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
    // The waiting item already counts for Wait, but not for Length.
    EXPECT_EQ(queue.Pending(), 3);
    EXPECT_EQ(queue.Length(), 2);

    EXPECT_EQ(queue.DequeueNonBlocking(), &items[0]);
    // The producer places its item on its own thread, so get() must come before Length is read: 2
    // held, 1 taken, 1 added makes 2 again.
    third.get();
    EXPECT_EQ(queue.Length(), 2);
    EXPECT_EQ(queue.DequeueNonBlocking(), &items[1]);
    EXPECT_EQ(queue.DequeueNonBlocking(), &items[2]);
    EXPECT_EQ(queue.Pending(), 0);
}

TEST(WorkingQueue, ABatchProducerWaitsForHalfTheQueueToBeFreeOrGivesUpWithoutCounting) {
    WorkingQueue<int> queue(4);
    int items[6] = {1, 2, 3, 4, 5, 6};
    std::stop_source never;
    // Four calls fill the four places without waiting; the rule of half applies only to a producer
    // that finds the queue full.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.EnqueueInBatches(items[i], never.get_token()));
    auto fifth = std::async(std::launch::async, [&] { return queue.EnqueueInBatches(items[4], never.get_token()); });
    EXPECT_EQ(fifth.wait_for(50ms), std::future_status::timeout);  // full
    EXPECT_EQ(queue.DequeueNonBlocking(), &items[0]);
    EXPECT_EQ(fifth.wait_for(50ms), std::future_status::timeout);  // one place free is not half
    EXPECT_EQ(queue.DequeueNonBlocking(), &items[1]);
    ASSERT_EQ(fifth.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(fifth.get());
    // Two takes left 2 of 4 places free, which is half, so the fifth item went in beside items[2]
    // and items[3].
    EXPECT_EQ(queue.Length(), 3);

    ASSERT_TRUE(queue.EnqueueInBatches(items[5], never.get_token()));  // room without waiting
    std::stop_source stop;
    int late = 7;
    auto given = std::async(std::launch::async, [&] { return queue.EnqueueInBatches(late, stop.get_token()); });
    EXPECT_EQ(given.wait_for(50ms), std::future_status::timeout);
    stop.request_stop();
    EXPECT_FALSE(given.get());
    // The four items held are all that counts: had the refused one stayed in Pending, this would
    // be 5 and the Wait below would never return.
    EXPECT_EQ(queue.Pending(), 4);
    for (int* expected : {&items[2], &items[3], &items[4], &items[5]}) EXPECT_EQ(queue.DequeueNonBlocking(), expected);
    queue.Wait();
}

TEST(WorkingQueue, StoppableEnqueueGivesUpWithoutCounting) {
    WorkingQueue<int> queue(1);
    int a = 1, b = 2;
    queue.Enqueue(a);
    std::stop_source stop;
    auto placed = std::async(std::launch::async, [&] { return queue.Enqueue(b, stop.get_token()); });
    EXPECT_EQ(placed.wait_for(50ms), std::future_status::timeout);
    stop.request_stop();
    EXPECT_FALSE(placed.get());
    EXPECT_EQ(queue.Pending(), 1);
    EXPECT_EQ(queue.Length(), 1);
    EXPECT_EQ(queue.DequeueNonBlocking(), &a);
    queue.Wait();
}

TEST(WorkingQueue, WaitReturnsWhenEveryItemIsTaken) {
    WorkingQueue<int> queue(4);
    int a = 1, b = 2;
    queue.Enqueue(a);
    queue.Enqueue(b);
    auto waited = std::async(std::launch::async, [&] { queue.Wait(); });
    // A second waiter shows that the take that empties the queue wakes both, not just one.
    auto waitedToo = std::async(std::launch::async, [&] { queue.Wait(); });
    EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
    EXPECT_NE(queue.DequeueNonBlocking(), nullptr);
    EXPECT_EQ(waited.wait_for(20ms), std::future_status::timeout);
    EXPECT_NE(queue.DequeueNonBlocking(), nullptr);
    waited.get();
    waitedToo.get();

    std::stop_source stop;
    queue.Enqueue(a);
    stop.request_stop();
    // The item is still in the queue, so only the stop can end this Wait, and false tells that
    // apart from an emptied queue.
    EXPECT_FALSE(queue.Wait(stop.get_token()));
}

TEST(WorkingQueue, OnTakenRunsOnlyForATake) {
    WorkingQueue<int> queue(4);
    int a = 1;
    int calls = 0;
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(queue.Dequeue(stopped.get_token(), [&] { ++calls; }), nullptr);
    EXPECT_EQ(calls, 0);
    queue.Enqueue(a);
    std::stop_source never;
    // The counter is read right after the call without synchronisation, so the callback has to
    // have run by the time Dequeue returns.
    EXPECT_EQ(queue.Dequeue(never.get_token(), [&] { ++calls; }), &a);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(queue.Pending(), 0);
}

// Producers that wait for a free place and one that waits for half the queue, side by side.
TEST(WorkingQueue, ManyProducersAndTakersHandEachItemToExactlyOneTaker) {
    constexpr int kProducers = 3;
    constexpr int kPerProducer = 2000;
    constexpr int kTakers = 4;
    WorkingQueue<int> queue(20);
    std::vector<int> items(kProducers * kPerProducer);
    // The value names its producer: value / 2000 is the producer and the remainder its position,
    // so 4001 is the second item of producer 2.
    for (size_t i = 0; i < items.size(); ++i) items[i] = static_cast<int>(i);

    std::stop_source stop;
    // One vector per taker, so they record without a lock; the test reads them only after the
    // takers are joined.
    std::vector<std::vector<int*>> takenBy(kTakers);
    std::vector<std::jthread> takers;
    for (int t = 0; t < kTakers; ++t) {
        takers.emplace_back([&, t] {
            while (int* item = queue.Dequeue(stop.get_token())) takenBy[static_cast<size_t>(t)].push_back(item);
        });
    }
    {
        // Leaving this scope joins the producers. Without that, Wait could find Pending at zero
        // between two items and the takers would be stopped too early.
        std::vector<std::jthread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                std::stop_source never;
                for (int i = 0; i < kPerProducer; ++i) {
                    int& item = items[static_cast<size_t>(p * kPerProducer + i)];
                    if (p == 0) {
                        EXPECT_TRUE(queue.EnqueueInBatches(item, never.get_token()));
                    } else {
                        queue.Enqueue(item);
                    }
                    EXPECT_LE(queue.Length(), 20);
                }
            });
        }
    }
    // Wait comes before the stop because a Dequeue with a stopped token may return nullptr while
    // items remain.
    queue.Wait();
    stop.request_stop();
    // Joins the takers: an item no longer pending may still be on its way into takenBy.
    takers.clear();

    std::set<int*> seen;
    for (const auto& taken : takenBy) {
        // One producer's items reach one taker in the order they went in.
        std::vector<int> last(kProducers, -1);
        for (int* item : taken) {
            // An address handed out twice fails to insert; with the size check below, this proves
            // that no item was lost or doubled.
            EXPECT_TRUE(seen.insert(item).second);
            const int producer = *item / kPerProducer;
            EXPECT_GT(*item, last[static_cast<size_t>(producer)]);
            last[static_cast<size_t>(producer)] = *item;
        }
    }
    EXPECT_EQ(seen.size(), items.size());
    EXPECT_EQ(queue.Pending(), 0);
}

}  // namespace
