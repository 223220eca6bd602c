#pragma once
// The asynchronous run time: one io_context served by a pool of worker
// threads. Every task of the program (commands, bridge listeners, channels,
// attaches) runs on it; the GUI main thread never does.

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

    boost::asio::any_io_executor esecutore() const;
    void ferma(); // stop and join; idempotent

private:
    struct Dentro;
    std::unique_ptr<Dentro> d_;
};

} // namespace orvane
