#include "bridge/MemoryBudget.h"

#include <algorithm>

#include "bridge/Fail.h"

namespace fw {

std::uint64_t MemoryBudget::taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

std::size_t MemoryBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

std::list<std::shared_ptr<MemoryBudget::Waiter>> MemoryBudget::grantLocked() {
    std::list<std::shared_ptr<Waiter>> granted;
    // In the order asked: a large job at the front is not passed by smaller
    // ones behind it, so it never waits for ever.
    while (!waiters_.empty() && taken_ + waiters_.front()->bytes <= total_) {
        taken_ += waiters_.front()->bytes;
        waiters_.front()->granted = true;
        granted.splice(granted.end(), waiters_, waiters_.begin());
    }
    return granted;
}

void MemoryBudget::resume(std::list<std::shared_ptr<Waiter>> granted) {
    for (auto& w : granted) {
        // Resumed on its own queue, never inside the job that gave back. A
        // coroutine destroyed meanwhile (on that same queue) is left alone;
        // its awaiter gave its share back.
        w->link->post([w] {
            if (!w->gone) w->handle.resume();
        });
    }
}

void MemoryBudget::giveBack(std::uint64_t bytes) {
    std::list<std::shared_ptr<Waiter>> granted;
    {
        std::lock_guard lock(mutex_);
        taken_ -= std::min(bytes, taken_);
        granted = grantLocked();
    }
    resume(std::move(granted));
}

bool MemoryBudget::Taking::await_ready() {
    if (bytes_ > budget_.total_) {
        refused_ = true;
        return true;
    }
    std::lock_guard lock(budget_.mutex_);
    if (budget_.waiters_.empty() && budget_.taken_ + bytes_ <= budget_.total_) {
        budget_.taken_ += bytes_;
        granted_ = true;
    }
    return granted_;
}

bool MemoryBudget::Taking::await_suspend(std::coroutine_handle<> h) {
    std::list<std::shared_ptr<Waiter>> granted;
    {
        std::lock_guard lock(budget_.mutex_);
        waiter_ = std::make_shared<Waiter>();
        waiter_->bytes = bytes_;
        waiter_->handle = h;
        waiter_->link = queue_.link();
        budget_.waiters_.push_back(waiter_);
        // Room may have come back since await_ready looked; this job then
        // goes on without suspending.
        granted = budget_.grantLocked();
        granted_ = std::find(granted.begin(), granted.end(), waiter_) != granted.end();
        granted.remove(waiter_);
    }
    resume(std::move(granted));
    return !granted_;
}

MemoryBudget::Lease MemoryBudget::Taking::await_resume() {
    if (refused_) throw Fail(tooLarge_);
    if (waiter_) granted_ = waiter_->granted;
    Lease lease(&budget_, bytes_);
    granted_ = false;  // the lease has it now
    waiter_.reset();
    return lease;
}

MemoryBudget::Taking::~Taking() {
    // Destroyed without resuming: while waiting, or granted but not yet resumed.
    std::list<std::shared_ptr<Waiter>> granted;
    {
        std::lock_guard lock(budget_.mutex_);
        if (waiter_) {
            waiter_->gone = true;
            if (waiter_->granted) budget_.taken_ -= std::min(bytes_, budget_.taken_);
            else budget_.waiters_.remove(waiter_);
        } else if (granted_) {
            budget_.taken_ -= std::min(bytes_, budget_.taken_);
        }
        granted = budget_.grantLocked();
    }
    resume(std::move(granted));
}

}  // namespace fw
