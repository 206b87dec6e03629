/*
 * Runs tasks, timers and descriptor watches on a thread of its own, started by the constructor.
 * post, postChecked, after and cancel work from any thread: they change the task list and timer
 * map under lock_ and write the eventfd so that a poll in progress returns. watches_ is changed
 * without the lock, so watch, setEvents and unwatch are for the loop thread, as HidServer calls
 * them. Once stop sets stopping_, nothing new is queued; run leaves its loop and destroys what
 * remained.
 */
#include "sim/EventLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sim {

EventLoop::EventLoop() {
    // Non-blocking so that run can drain the counter until read fails with EAGAIN.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::thread([this] { run(); });
}

EventLoop::~EventLoop() {
    // The thread is joined before the eventfd is closed, so when destruction happens on another
    // thread run never uses a closed descriptor.
    stop();
    ::close(wakeFd_);
}

void EventLoop::stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    wake();
    // Joining from the loop thread itself would wait forever, so a stop from a task only sets the
    // flag and the loop leaves at its next round.
    if (thread_.joinable() && !inLoopThread()) thread_.join();
}

void EventLoop::wake() {
    std::uint64_t one = 1;
    ssize_t r = ::write(wakeFd_, &one, sizeof one);
    (void)r;  // a full counter still wakes the loop
}

// Returns false, and drops the task, once stop has begun.
bool EventLoop::postChecked(Task task) {
    bool first;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (stopping_) return false;
        first = tasks_.empty();
        tasks_.push_back(std::move(task));
    }
    // Only the first task after the loop took the list needs to wake it: the loop takes every
    // task queued by then in one go, and does not wait while tasks are queued.
    if (first) wake();
    return true;
}

void EventLoop::post(Task task) {
    postChecked(std::move(task));
}

EventLoop::TimerId EventLoop::after(Millis delay, Task task) {
    TimerId id;
    {
        std::lock_guard<std::mutex> g(lock_);
        // After stop no timer is made and 0 is returned.
        if (stopping_) return 0;
        id = nextTimer_++;
        timers_.emplace(Clock::now() + delay, Timer{id, std::move(task)});
    }
    wake();
    return id;
}

// Linear search by id; an id that already ran, was cancelled or is 0 finds nothing and does
// nothing.
void EventLoop::cancel(TimerId id) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.id == id) {
            timers_.erase(it);
            return;
        }
    }
}

void EventLoop::watch(int fd, short events, FdHandler handler) {
    // A new generation per watch, so an event polled for a watch replaced meanwhile on the same fd
    // is not given to the new handler.
    watches_[fd] = Watch{events, ++generation_, std::make_shared<FdHandler>(std::move(handler))};
}

void EventLoop::setEvents(int fd, short events) {
    auto it = watches_.find(fd);
    if (it != watches_.end()) it->second.events = events;
}

void EventLoop::unwatch(int fd) {
    watches_.erase(fd);
}

int EventLoop::nextTimeoutMs() {
    std::lock_guard<std::mutex> g(lock_);
    if (!tasks_.empty()) return 0;
    if (timers_.empty()) return -1;
    // Rounded up, so a timer 0.3 ms away gives 1 ms rather than a 0 ms poll that would spin until
    // it is due.
    auto wait = std::chrono::ceil<Millis>(timers_.begin()->first - Clock::now()).count();
    return wait < 0 ? 0 : static_cast<int>(wait);
}

void EventLoop::runDueTimers() {
    for (;;) {
        Task task;
        {
            std::lock_guard<std::mutex> g(lock_);
            // Each due timer is taken out under the lock and run without it, so it may post or set
            // timers itself; one it sets already due runs in this same call.
            if (stopping_ || timers_.empty() || timers_.begin()->first > Clock::now()) return;
            task = std::move(timers_.begin()->second.task);
            timers_.erase(timers_.begin());
        }
        task();
    }
}

void EventLoop::run() {
    for (;;) {
        std::vector<Task> tasks;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stopping_) break;
            tasks.swap(tasks_);
        }
        for (auto& t : tasks) t();
        runDueTimers();

        std::vector<pollfd> fds;
        std::vector<std::uint64_t> generations;
        fds.push_back({wakeFd_, POLLIN, 0});
        generations.push_back(0);
        // The poll set is rebuilt each round from watches_, with the wake descriptor first and
        // generation 0 for it.
        for (auto& [fd, w] : watches_) {
            fds.push_back({fd, w.events, 0});
            generations.push_back(w.generation);
        }
        int n = ::poll(fds.data(), fds.size(), nextTimeoutMs());
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t v;
            // All wakes written so far are drained so the next poll blocks again.
            while (::read(wakeFd_, &v, sizeof v) > 0) {
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            // A handler may have removed or replaced this watch in the meantime.
            auto it = watches_.find(fds[i].fd);
            if (it == watches_.end() || it->second.generation != generations[i]) continue;
            // The handler is held by its own shared_ptr copy, so it survives while running even if
            // it unwatches or replaces its own watch.
            auto handler = it->second.handler;
            (*handler)(fds[i].revents);
        }
    }
    // Destroy what is left outside the lock: a task's captures may post in their destructors.
    std::vector<Task> dropped;
    std::multimap<Clock::time_point, Timer> droppedTimers;
    {
        std::lock_guard<std::mutex> g(lock_);
        dropped.swap(tasks_);
        droppedTimers.swap(timers_);
    }
}

}  // namespace sim
