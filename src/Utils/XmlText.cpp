#include "Engine/Utils/XmlText.h"

#include <string>

void ParseXmlText(TiXmlDocument &document, const char *text, size_t length, TiXmlEncoding encoding) {
  std::string copy;
  if (text && length) copy.assign(text, length);
  copy.append(4, '\0');  // room after a last lead byte (sequences are at most four bytes)
  document.Parse(copy.c_str(), nullptr, encoding);
}
