/*
 * Fills one static table of operations, so the pointer handed out stays valid while the module is
 * loaded.
 */
#include "http/client_module.h"

#include "tovanel_version.h"

extern "C" __attribute__((visibility("default"))) const TovanelHttpClient* tovanel_http_client()
{
    static const TovanelHttpClient client{sizeof(TovanelHttpClient), TOVANEL_VERSION_TEXT,
                                          &FB::HTTPOPEN, &FB::HTTPGET, &FB::HTTPCLOSE};
    return &client;
}
