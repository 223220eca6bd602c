#pragma once
// The asynchronous run time: a pool of worker threads, each running an
// io_context of its own. Every task of the program (commands, bridge
// listeners, channels, attaches) runs on it; the GUI main thread never does.
//
// A task stays on the thread it was started on: its completions never wake
// another thread, which on a busy machine costs tens of microseconds per
// operation. Work is spread by starting tasks on different threads.

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace orvane {

class Runtime {
public:
    // At least two threads so that a command blocked on a slot lock never
    // stalls the tasks that would release it.
    explicit Runtime(unsigned fili = 0);
    ~Runtime(); // stops the pool and joins its threads
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Each call gives the next thread's executor, in turn.
    boost::asio::any_io_executor esecutore() const;
    void ferma(); // stop and join; idempotent

private:
    struct Dentro;
    std::unique_ptr<Dentro> d_;
};

// An executor for a new task that must not run concurrently with itself:
// the next thread of the run time that `ex` belongs to, or, for an executor
// of any other context, a strand of `ex`.
boost::asio::any_io_executor esecutore_per_compito(const boost::asio::any_io_executor& ex);

} // namespace orvane
