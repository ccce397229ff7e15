#pragma once
// The address split: which host to ask, which path to request, and the page's directory that
// relative references are put behind. Work by byte position on the address as typed; nothing is
// validated, decoded or trimmed.

#include <string>
#include <string_view>

struct AddressSplit {
    std::string hostPrefix;    // "http://" (or "https://") followed by the host text
    std::string documentPath;  // from the "/" that ends the host, or "index.html"
    std::string baseAddress;   // the address up to and including its last "/"
    bool https = false;        // the address begins with "https://", in any case

    // The host as handed to the HTTP client: hostPrefix without its scheme.
    std::string_view hostText() const;
};

AddressSplit splitAddress(std::string_view address);
