#include "service/form_origin.h"

#include "platform/os/web_origin.h"

namespace zemlo::service {

bool form_from_service_origin(std::optional<std::string_view> origin,
                              std::optional<std::string_view> referer,
                              std::string_view service_base) {
    // An origin is "scheme://host[:port]" only; anything after it is no origin.
    if (origin)
        return os::web_origin(*origin) == *origin && os::same_web_origin(*origin, service_base);
    return referer && os::same_web_origin(*referer, service_base);
}

}  // namespace zemlo::service
