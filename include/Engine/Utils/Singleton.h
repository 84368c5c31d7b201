#pragma once
// One process-wide instance of T, created on first use. The instance belongs
// to the template: SetInstance replaces (and destroys) it, and one still
// installed is destroyed at process exit.
template <class T>
class singleton {
 public:
  static T *GetInstance() {
    if (!Slot()) {
      T *created = new T();
      // The constructor may itself have installed an instance: the new one wins.
      T *earlier = Slot();
      Slot() = created;
      delete earlier;
      // Built after T, so torn down before whatever T's constructor created.
      static TReaper reaper;
      (void)reaper;
    }
    return Slot();
  }

  static void SetInstance(T *instance) {
    T *replaced = Slot();
    Slot() = instance;
    if (replaced != instance) delete replaced;
  }

  // The installed instance, or null; creates nothing.
  static T *PeekInstance() { return Slot(); }

 private:
  struct TReaper {
    ~TReaper() { SetInstance(nullptr); }
  };
  static T *&Slot() {
    static T *instance = nullptr;
    return instance;
  }
};
