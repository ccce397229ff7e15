#include "listgen/page_base.h"

#include "text/cp932.h"
#include "text/userinfo.h"

std::string typedPageBase(const AddressSplit& split, const FB::Authority& authority)
{
    // The base begins with the scheme as typed and the host text, whether the address goes on
    // with a path ("http://h/d/") or ends at the host (the address and a "/").
    const std::size_t schemeLength = split.hostPrefix.size() - split.hostText().size();
    std::string base = split.baseAddress.substr(0, schemeLength);
    base += authority.text();
    base += std::string_view(split.baseAddress).substr(split.hostPrefix.size());
    return base;
}

std::string fetchedPageBase(std::string_view fetchedAddress)
{
    const std::string_view address = fetchedAddress.substr(0, fetchedAddress.find_first_of("?#"));
    // The same cut as the download's judgement of the final address.
    const std::string_view authority = text::authorityOf(address);
    const auto authorityStart = static_cast<std::size_t>(authority.data() - address.data());
    const std::size_t pathStart = authorityStart + authority.size();

    std::string base(address.substr(0, authorityStart));
    // The download refuses a page whose final address has an authority this reader refuses, so
    // the list never names a host that reads two ways; were one to come, the base would name no
    // host rather than that one.
    const FB::AuthorityReading reading =
        FB::readAuthority(authority);
    if (reading.authority)
        base += reading.authority->text();
    const std::string_view path = address.substr(pathStart);
    base += path.substr(0, path.rfind('/') + 1);
    if (!base.ends_with('/'))
        base += '/';
    return base;
}

std::string listBase(std::string_view typedBase, const std::optional<std::string>& finalAddress)
{
    return cp932::fromUtf8KeepingOthersAsUtf8(finalAddress ? fetchedPageBase(*finalAddress)
                                                           : std::string(typedBase));
}
