// Compiled against one library's include root by the layer checks.
#include HEADER
