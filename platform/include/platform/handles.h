#pragma once
// Kernel-object handles: every HANDLE made by the layer (threads, events,
// mutexes, processes, ...) names a PlatformHandleObject in one table, so
// CloseHandle and the wait functions work for every kind and a stale or
// made-up handle is refused instead of followed.
#include <win32/types.h>

#include <memory>
#include <string>

class PlatformHandleObject {
 public:
  virtual ~PlatformHandleObject() = default;

  // The calls below are made with the wait lock held (see PlatformLockWaits).
  virtual bool IsWaitable() const { return false; }
  // True when a wait by thread `tid` would be satisfied now; no side effect.
  virtual bool IsSignalled(DWORD tid) {
    (void)tid;
    return false;
  }
  // Satisfy a wait by thread `tid` when possible (consumes an auto-reset
  // event, takes a mutex). `abandoned` is set for a mutex whose last owner
  // ended while holding it.
  virtual bool TryAcquire(DWORD tid, bool &abandoned) {
    (void)abandoned;
    return IsSignalled(tid);
  }
  // Undo a TryAcquire (used when a wait for all objects cannot complete).
  virtual void Unacquire(DWORD tid) { (void)tid; }
  // True when the state can change without a notification in this process
  // (another process, a child process); waits then poll.
  virtual bool NeedsPolling() const { return false; }
};

// Enter an object in the table; returns its new handle.
HANDLE PlatformAddHandle(std::shared_ptr<PlatformHandleObject> object);
// The object of a handle; null (and ERROR_INVALID_HANDLE) when unknown.
std::shared_ptr<PlatformHandleObject> PlatformGetHandleObject(HANDLE handle);

template <class T>
std::shared_ptr<T> PlatformGetHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(PlatformGetHandleObject(handle));
}

// The lock under which waitable state changes, and the wake-up of waiters
// after a change (call it with or without the lock held).
class PlatformWaitGuard {
 public:
  PlatformWaitGuard();
  ~PlatformWaitGuard();
  PlatformWaitGuard(const PlatformWaitGuard &) = delete;
  PlatformWaitGuard &operator=(const PlatformWaitGuard &) = delete;
};
void PlatformNotifyWaiters();

// For a process that ends without closing its handles (with _exit): the
// files of its named objects that no other process has open are removed, as
// closing the last handles would.
void PlatformRemoveNamedObjectsAtExit();

// Why named events and mutexes cannot be shared between processes, as their
// last creation or opening found it (their folder is no folder, say); empty
// when they can.
std::string PlatformNamedObjectProblem();
