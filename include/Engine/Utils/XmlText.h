// XML text through TinyXML. The parser wants a text that ends in a zero, and
// steps over a whole UTF-8 sequence from its lead byte, even past that zero:
// a lead byte last in the text must find zeros after it.
#pragma once

#include <tinyxml.h>

#include <cstddef>

// Parses `length` bytes of `text` (which may hold no terminating zero) into
// `document`; the text ends at its first zero byte.
void ParseXmlText(TiXmlDocument &document, const char *text, size_t length,
                  TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING);
