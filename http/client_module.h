#pragma once
// The HTTP client's operations as the program reaches them inside its private module, which is
// loaded after the main window is up so that libcurl's tree of libraries (TLS, Kerberos, LDAP...)
// is not mapped and set up before the window can appear. The module and the program come from one
// build and pass C++ values between them, so the table carries the build's version and its own
// size, and the program refuses a table that differs in either.

#include <cstddef>
#include <string_view>

#include "http/fb.h"

struct TovanelHttpClient {
    std::size_t size;     // sizeof(TovanelHttpClient) in the module's build
    const char* version;  // TOVANEL_VERSION_TEXT of the module's build
    int (*open)(int connection, std::string_view host, FB::Scheme scheme);
    FB::GetResult (*get)(int connection, std::string_view documentPath, FB::PageSink& page,
                         int mode, const FB::ProxySetting& proxy);
    int (*close)(int connection);
};

// The module's one exported name.
#define TOVANEL_HTTP_CLIENT_ENTRY "tovanel_http_client"
extern "C" const TovanelHttpClient* tovanel_http_client();
