#pragma once
// A D3DPERF event that ends with the scope: frame captures show the passes
// (the water's, the glow's) by these names.
class CPerfEvent {
 public:
  explicit CPerfEvent(const wchar_t *name);
  ~CPerfEvent();
  CPerfEvent(const CPerfEvent &) = delete;
  CPerfEvent &operator=(const CPerfEvent &) = delete;
};
