#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>

namespace workingqueue {

// A bounded first-in-first-out queue of references between producers and workers, with a
// pending count (items enqueued and not yet taken or cleared) that callers can wait on.
// The queue never owns, copies or frees an item. Every operation is thread-safe: one lock guards
// the items and the pending count together, so a take and its drop of the count are one step and
// the count can never be seen below the number of queued items.
template <typename T>
class WorkingQueue {
public:
    explicit WorkingQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    WorkingQueue(const WorkingQueue&) = delete;
    WorkingQueue& operator=(const WorkingQueue&) = delete;

    [[nodiscard]] static std::unique_ptr<WorkingQueue> New(std::size_t capacity) {
        return std::make_unique<WorkingQueue>(capacity);
    }

    // Counts the item as pending at once, then appends it, waiting without limit while the queue
    // is full.
    void Enqueue(T& item) {
        std::unique_lock lock(mutex_);
        ++pending_;
        notFull_.wait(lock, [&] { return items_.size() < capacity_; });
        Push(item);
    }

    // As Enqueue, but gives up when `stop` is requested while it waits for room: then returns false
    // and the item is neither queued nor counted.
    [[nodiscard]] bool Enqueue(T& item, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        ++pending_;
        if (!notFull_.wait(lock, stop, [&] { return items_.size() < capacity_; })) {
            Settle(1);
            return false;
        }
        Push(item);
        return true;
    }

    // As Enqueue(item, stop), but a full queue is waited on until half of it is free again: a
    // producer far ahead of its takers then sleeps and wakes once per half a queue of takes instead
    // of once per take.
    [[nodiscard]] bool EnqueueInBatches(T& item, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        ++pending_;
        if (items_.size() >= capacity_) {
            ++batchWaiters_;
            const bool room = notFull_.wait(lock, stop, [&] { return items_.size() <= capacity_ - Refill(); });
            --batchWaiters_;
            if (!room) {
                Settle(1);
                notFull_.notify_all();  // takes passed over the others waiting while this one waited
                return false;
            }
        }
        Push(item);
        return true;
    }

    // Waits until an item can be taken or `stop` is requested. Returns the head item (the pending
    // count drops by one) or nullptr when stopped (nothing changes). When both hold, either happens.
    [[nodiscard]] T* Dequeue(std::stop_token stop) {
        return Dequeue(std::move(stop), [] {});
    }

    // As Dequeue, and runs `onTaken` inside the take, before the pending count drops: a caller that
    // counts items in flight there is never seen with an item counted nowhere.
    template <typename OnTaken>
    [[nodiscard]] T* Dequeue(std::stop_token stop, OnTaken&& onTaken) {
        std::unique_lock lock(mutex_);
        if (!notEmpty_.wait(lock, stop, [&] { return !items_.empty(); })) return nullptr;
        onTaken();
        return Pop();
    }

    // Takes the head item if there is one; never waits.
    [[nodiscard]] T* DequeueNonBlocking() {
        std::lock_guard lock(mutex_);
        return items_.empty() ? nullptr : Pop();
    }

    // Drops every queued item without handing it to anyone.
    void Clear() {
        std::lock_guard lock(mutex_);
        const auto removed = static_cast<std::int64_t>(items_.size());
        items_.clear();
        Settle(removed);
        notFull_.notify_all();
    }

    // Returns when the pending count is zero: every item enqueued so far was taken or cleared.
    void Wait() {
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [&] { return pending_ == 0; });
    }

    // As Wait; returns false if `stop` was requested first.
    [[nodiscard]] bool Wait(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        return drained_.wait(lock, stop, [&] { return pending_ == 0; });
    }

    // Items queued at this moment; one that an Enqueue still waits to place is not among them.
    [[nodiscard]] bool IsEmpty() const {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }
    [[nodiscard]] std::int64_t Length() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::int64_t>(items_.size());
    }
    // The pending count.
    [[nodiscard]] std::int64_t Pending() const {
        std::lock_guard lock(mutex_);
        return pending_;
    }

private:
    // Callers hold mutex_.
    void Push(T& item) {
        items_.push_back(&item);
        notEmpty_.notify_one();
    }
    T* Pop() {
        T* item = items_.front();
        items_.pop_front();
        Settle(1);
        if (batchWaiters_ == 0) {
            notFull_.notify_one();
        } else if (items_.size() == capacity_ - Refill()) {
            // Every waiter may go on now, whichever way it waits.
            notFull_.notify_all();
        }
        return item;
    }
    // How much of the queue a batch producer waits to find free.
    std::size_t Refill() const { return capacity_ > 1 ? capacity_ / 2 : 1; }
    void Settle(std::int64_t count) {
        pending_ -= count;
        if (pending_ == 0) drained_.notify_all();
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable_any notFull_;
    std::condition_variable_any notEmpty_;
    std::condition_variable_any drained_;
    std::deque<T*> items_;
    std::int64_t pending_ = 0;
    int batchWaiters_ = 0;  // EnqueueInBatches calls waiting for room
};

}  // namespace workingqueue
