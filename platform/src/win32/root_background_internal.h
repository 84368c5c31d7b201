#pragma once
// Shared between the root background's output and the watch of the user's
// background: the watch must not take our own pixmap for a new background.
#include <string>

namespace user {

// While a pixmap of ours is named in _XROOTPMAP_ID: its id and the watch's
// text of the user's background it stands in for. 0 when none.
void SetOwnRootPixmap(unsigned long pixmap, const std::string &userText);
unsigned long OwnRootPixmap(std::string &userText);

}  // namespace user
