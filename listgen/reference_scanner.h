#pragma once
// The reference scanner: finds every double-quoted text of a page that ends in "." plus one of the
// five extension texts, and collects those texts in the order of their closing quotes. It works on
// raw bytes and knows nothing of HTML.

#include "listgen/reference_list.h"

#include <array>
#include <string>
#include <string_view>

// The texts of the five extension boxes, in box order, as code-page-932 bytes.
using ExtensionTexts = std::array<std::string, 5>;

struct ScanResult {
    int count = 0;            // filled entries, at most referenceListCapacity
    bool overflowed = false;  // a reference beyond the list's capacity was found and not stored
};

// The pure core: fills `list` (already sized to referenceListCapacity, all entries empty) from
// `page` and gives the count.
ScanResult scanReferences(std::string_view page, const ExtensionTexts& extensions,
                          ReferenceList& list);
