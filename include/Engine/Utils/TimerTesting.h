#pragma once
// For tests only: back to real time with no global clock created yet, so one
// test binary can exercise both timer modes. The old global clock is deleted:
// no timer may still refer to it.
void ResetTimersForTesting();
