// Telling a thread's owner that the thread is about to wait for something outside itself (a disk
// sync, a lock another thread holds), so that a bound on how many threads run at once can count
// it out meanwhile.
//
// An owner that bounds its runnable threads (the HTTP server's request threads, which take turns)
// installs a listener on the thread for the length of a task. A `BlockingWait` made on that thread
// calls it once; later ones within the same task do not. Waits on a thread without a listener cost
// a thread-local read. The listener runs on the waiting thread itself, before the wait.
#pragma once

namespace kestrune::core {

class BlockingWaitListener {
public:
    virtual ~BlockingWaitListener() = default;
    // The thread is about to block; called at most once per installation.
    virtual void thread_blocks() = 0;
};

// Installs `listener` on the calling thread until the scope ends (the one before comes back).
class BlockingWaitListening {
public:
    explicit BlockingWaitListening(BlockingWaitListener& listener);
    ~BlockingWaitListening();
    BlockingWaitListening(const BlockingWaitListening&) = delete;
    BlockingWaitListening& operator=(const BlockingWaitListening&) = delete;

private:
    BlockingWaitListener* previous_;
};

// Made right before a wait that may last (not for a wait that is over in microseconds).
class BlockingWait {
public:
    BlockingWait();
    BlockingWait(const BlockingWait&) = delete;
    BlockingWait& operator=(const BlockingWait&) = delete;
};

}  // namespace kestrune::core
