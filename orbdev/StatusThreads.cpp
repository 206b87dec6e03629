/*
 * Runs each status report's body on its own thread and keeps the bodies in report order with a
 * ticket counter: a body waits until nowServing equals its ticket before its callback runs and
 * before it finishes. The reporter waits on a shared StartSignal only until the body signals its
 * start. Finished threads are reaped under lock and joined later.
 */
#include "StatusThreads.h"

#include <condition_variable>

namespace {
// The start signal, shared by the reporter and the new thread: whichever finishes last frees it.
struct StartSignal {
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
};
}  // namespace

StatusThreads::~StatusThreads() {
    // A callback may report again while the others are joined: repeat until none is left.
    for (;;) {
        std::list<Entry> all;
        {
            std::lock_guard<std::mutex> guard(lock);
            all.swap(threads);
        }
        if (all.empty()) break;
        for (Entry& e : all) {
            if (e.thread.joinable()) e.thread.join();
        }
    }
}

void StatusThreads::reapFinished(std::list<Entry>& done) {
    for (auto it = threads.begin(); it != threads.end();) {
        if (*it->finished) {
            // The iterator is advanced before the splice, because the splice moves that node into
            // done.
            done.splice(done.end(), threads, it++);
        } else {
            ++it;
        }
    }
}

void StatusThreads::run(Body body, std::chrono::milliseconds startWait) {
    auto signal = std::make_shared<StartSignal>();
    auto finished = std::make_shared<bool>(false);
    std::list<Entry> done;
    {
        std::lock_guard<std::mutex> guard(lock);
        reapFinished(done);
        // Tickets are handed out under lock in the order of the run calls, which fixes the order
        // of the bodies.
        const std::uint64_t ticket = nextTicket++;
        std::thread t([this, signal, finished, ticket, body = std::move(body)]() {
            auto waitTurn = [this, ticket] {
                std::unique_lock<std::mutex> g(lock);
                turn.wait(g, [&] { return nowServing == ticket; });
            };
            std::function<void()> started = [signal, &waitTurn] {
                {
                    std::lock_guard<std::mutex> g(signal->m);
                    signal->started = true;
                    signal->cv.notify_all();
                }
                waitTurn();  // the callbacks of earlier reports have returned
            };
            try {
                body(started);
            } catch (...) {
            }
            // A body that never called started still waits here, so nowServing advances strictly
            // in ticket order; after started it returns at once.
            waitTurn();
            std::lock_guard<std::mutex> g(lock);
            *finished = true;
            ++nowServing;
            turn.notify_all();
        });
        threads.push_back(Entry{std::move(t), finished});
    }
    // These threads are joined after lock is released, so their exit holds up no other report.
    for (Entry& e : done) e.thread.join();

    std::unique_lock<std::mutex> g(signal->m);
    // If the body has already signalled, the predicate is true and this returns at once.
    signal->cv.wait_for(g, startWait, [&] { return signal->started; });
}

size_t StatusThreads::size() {
    std::lock_guard<std::mutex> guard(lock);
    return threads.size();
}
