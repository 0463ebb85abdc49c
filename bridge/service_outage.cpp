/*
 * Sorts a failed load or an unanswered request into a LoadFailure, then derives from it what the
 * user is shown. Both failure_of_ functions give the same kinds and numbers, so outage_reason and
 * service_start_hint need not know where a failure came from. The retry pause depends on the
 * attempt count alone. No state is shared.
 */
#include "bridge/service_outage.h"

#include <algorithm>

#include "platform/os/web_origin.h"

namespace zemlo::bridge {
namespace {

// The engine's network error numbers this file tells apart.
constexpr int kTimedOut = -7;
constexpr int kConnectionRefused = -102;
constexpr int kNameNotResolved = -105;
constexpr int kConnectionTimedOut = -118;
constexpr int kNameResolutionFailed = -137;
// Certificate errors take -200 to -299, the host resolver's own errors -800 to -899.
constexpr int kFirstCertificateError = -299;
constexpr int kLastCertificateError = -200;
constexpr int kFirstResolverError = -899;
constexpr int kLastResolverError = -800;

}  // namespace

bool is_outage_error(int net_error) { return net_error < 0 && net_error != kLoadAborted; }

// Does not filter: 0 and kLoadAborted would come out as kConnection, so is_outage_error has to be
// asked first. For example, -105 and -803 give kNameNotResolved, -202 gives kCertificate, and -101
// matches no case and stays kConnection.
LoadFailure failure_of_network_error(int net_error) {
    LoadFailureKind kind = LoadFailureKind::kConnection;
    if (net_error == kConnectionRefused) {
        kind = LoadFailureKind::kRefused;
    } else if (net_error == kNameNotResolved || net_error == kNameResolutionFailed ||
               (net_error >= kFirstResolverError && net_error <= kLastResolverError)) {
        kind = LoadFailureKind::kNameNotResolved;
    } else if (net_error == kTimedOut || net_error == kConnectionTimedOut) {
        kind = LoadFailureKind::kTimedOut;
    } else if (net_error >= kFirstCertificateError && net_error <= kLastCertificateError) {
        kind = LoadFailureKind::kCertificate;
    }
    return {kind, net_error};
}

// Every value but kTimedOut, kNone included, becomes a refusal, so call it only for a request
// known to have had no answer.
LoadFailure failure_of_no_answer(WebResponse::NoAnswer no_answer) {
    return no_answer == WebResponse::NoAnswer::kTimedOut
               ? LoadFailure{LoadFailureKind::kTimedOut, kTimedOut}
               : LoadFailure{LoadFailureKind::kRefused, kConnectionRefused};
}

std::string outage_reason(const LoadFailure& failure) {
    const std::string code = std::to_string(failure.code);
    switch (failure.kind) {
        case LoadFailureKind::kRefused:
            return "连接被拒绝：这个地址上没有服务应答（错误 " + code + "）。";
        case LoadFailureKind::kNameNotResolved:
            return "找不到服务器：地址中的主机名无法解析（错误 " + code + "）。";
        case LoadFailureKind::kTimedOut:
            return "连接超时：服务没有及时应答（错误 " + code + "）。";
        case LoadFailureKind::kCertificate:
            return "服务器的证书未被接受，连接已中止（错误 " + code + "）。";
        case LoadFailureKind::kServerError:
            return "服务出错，暂时无法提供页面（HTTP " + code + "）。";
        case LoadFailureKind::kConnection:
            break;
    }
    return "无法连接到服务（错误 " + code + "）。";
}

std::string service_start_hint(const LoadFailure& failure, std::string_view address,
                               std::string_view package_address) {
    if (failure.kind != LoadFailureKind::kRefused) return "";
    const std::string package = os::canonical_url(package_address);
    if (package.empty() || !package.starts_with("http://127.0.0.1:") ||
        os::canonical_url(address) != package) {
        return "";
    }
    return "本机的云盘服务没有运行。启动它（并让它随登录启动）：" +
           std::string(kServiceStartCommand);
}

int retry_pause_seconds(int attempt) {
    int pause = 2;
    // Attempts 1, 2 and 5 give 2, 4 and 32; attempt 6 reaches 64 and is cut to 60. Stopping at the
    // limit also keeps a large attempt count from overflowing, and 0 or less gives 2.
    for (int i = 1; i < attempt && pause < kLongestRetryPause; ++i) pause *= 2;
    return std::min(pause, kLongestRetryPause);
}

}  // namespace zemlo::bridge
