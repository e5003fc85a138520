/*
 * Answers the server list and connection config calls from one fixed table of routes. The list,
 * the route options and the config lookup all read that table, so ids, modes and flags agree
 * between them. The settings supply the exit's host, port and user id, which go into the route
 * options and the proxy link. Authorisation is left to a callback given at installation, so this
 * code knows nothing of the account store.
 */
#include "tools/dev_backend/demo_routes.h"

#include <grpcpp/support/status_code_enum.h>

#include "app/api/rpc_catalogue.h"

namespace zavro::dev {

namespace {

struct DemoRoute {
    const char* routeId;
    const char* country;
    const char* countryName;
    const char* city;
    const char* label;
    XrayRouteMode mode;
    bool connectable;
    bool quotaExceeded;
};

// Between them the rows cover a usable route, one with its quota used up (London) and one that
// can't be connected (Paris). Lookup is by country and mode, so each pair must stay unique: a
// second row with the same pair would be listed but never chosen.
const DemoRoute kRoutes[] = {
    {"demo-de-standard", "DE", "Germany", "Frankfurt", "Frankfurt", XRAY_ROUTE_MODE_STANDARD, true,
     false},
    {"demo-de-gaming", "DE", "Germany", "Frankfurt", "Frankfurt Gaming", XRAY_ROUTE_MODE_GAMING,
     true, false},
    {"demo-gb-5g", "GB", "United Kingdom", "London", "London 5G", XRAY_ROUTE_MODE_ZAVRO_5G, true,
     true},
    {"demo-fr-standard", "FR", "France", "Paris", "Paris", XRAY_ROUTE_MODE_STANDARD, false, false},
};

// The server list uses its own mode enum, so modes are translated by name rather than cast. Modes
// without a case become standard, so a new mode needs a case here.
XrayServerRouteMode serverMode(XrayRouteMode mode) {
    switch (mode) {
        case XRAY_ROUTE_MODE_GAMING:
            return XRAY_SERVER_ROUTE_MODE_GAMING;
        case XRAY_ROUTE_MODE_ZAVRO_5G:
            return XRAY_SERVER_ROUTE_MODE_ZAVRO_5G;
        default:
            return XRAY_SERVER_ROUTE_MODE_STANDARD;
    }
}

XrayRouteMode requestedMode(XrayRouteMode mode) {
    // A request that leaves the mode unset means standard: country "DE" without a mode finds
    // "demo-de-standard", not the gaming route.
    return mode == XRAY_ROUTE_MODE_UNSPECIFIED ? XRAY_ROUTE_MODE_STANDARD : mode;
}

}  // namespace

std::vector<XrayRouteOption> demoRouteOptions(const DemoRouteSettings& settings) {
    std::vector<XrayRouteOption> options;
    for (const DemoRoute& r : kRoutes) {
        XrayRouteOption option;
        XrayRouteInfo* route = option.mutable_route();
        route->set_route_id(r.routeId);
        route->set_country_code(r.country);
        route->set_city(r.city);
        route->set_mode(r.mode);
        route->add_reliability_tags("demo");
        XrayTransportProfile* transport = route->mutable_primary_transport();
        // All options point at the same exit; the routes differ in their metadata and flags, not
        // in where traffic goes.
        transport->set_host(settings.exitHost);
        transport->set_port(static_cast<unsigned>(settings.exitPort));
        XrayRouteDisplayMetadata* display = option.mutable_display();
        display->set_display_label(r.label);
        display->set_country_code(r.country);
        display->set_country_name(r.countryName);
        display->set_city(r.city);
        display->set_quota_limit_exceeded(r.quotaExceeded);
        option.set_connectable(r.connectable);
        // The quota flag is set on both the option and its display data, from the same field, so
        // the two can't disagree.
        option.set_quota_limit_exceeded(r.quotaExceeded);
        options.push_back(std::move(option));
    }
    return options;
}

GetServersListResponse demoServersList(const DemoRouteSettings&) {
    GetServersListResponse response;
    for (const DemoRoute& r : kRoutes) {
        RouteOptionInfo* info = response.add_routes();
        info->set_route_id(r.routeId);
        info->set_country_code(r.country);
        info->set_country_name(r.countryName);
        info->set_city(r.city);
        info->set_mode(serverMode(r.mode));
        // Server ids derive from the route id, for example "demo-de-standard-exit".
        info->add_server_ids(std::string(r.routeId) + "-exit");
        info->add_reliability_tags("demo");
        info->set_connectable(r.connectable);
        info->set_quota_limit_exceeded(r.quotaExceeded);
        info->set_display_label(r.label);
    }
    return response;
}

GenerateRouteConnectionConfigResponse demoRouteConnectionConfig(
    const GenerateRouteConnectionConfigRequest& request, const DemoRouteSettings& settings) {
    GenerateRouteConnectionConfigResponse response;
    const DemoRoute* found = nullptr;
    for (const DemoRoute& r : kRoutes) {
        // The country must match exactly, including case: "de" finds nothing.
        if (request.country_code() == r.country && requestedMode(request.mode()) == r.mode) {
            found = &r;
            break;
        }
    }
    if (!found) {
        // Refusals travel inside a normal response as an error code, with success left unset,
        // rather than as a gRPC error status.
        response.set_error_code("xray_server_not_found");
        response.set_message("No route for this country and mode");
        return response;
    }
    response.mutable_route()->set_route_id(found->routeId);
    response.mutable_display()->set_display_label(found->label);
    // The route id after the # is only the link's label; host, port and user id come from the
    // settings and are the same for all routes.
    const std::string link = "vless://" + settings.exitUserId + "@" + settings.exitHost + ":" +
                             std::to_string(settings.exitPort) +
                             "?type=tcp&security=none&encryption=none#" + found->routeId;
    // Quota is checked before availability, so London answers with an exhausted quota even when no
    // exit port is set. No connection id is given in this case.
    if (found->quotaExceeded) {
        // The link comes along; the exhausted quota alone refuses the route.
        response.set_success(true);
        response.set_proxy_uri(link);
        response.mutable_quota()->set_quota_limit_exceeded(true);
        response.mutable_quota()->set_status(XRAY_QUOTA_STATUS_EXHAUSTED);
        return response;
    }
    // A port of zero or below means there is no exit to connect to, so even connectable routes are
    // refused. Paris is refused whatever the port.
    if (!found->connectable || settings.exitPort <= 0) {
        response.set_error_code("xray_config_unavailable");
        response.set_message("Route is not available now");
        return response;
    }
    response.set_success(true);
    response.set_connection_uuid("demo-connection-" + std::string(found->routeId));
    response.set_proxy_uri(link);
    return response;
}

void installDemoRoutes(DevBackend& backend, DemoRouteSettings settings,
                       std::function<bool(const RecordedCall&)> authorised) {
    // Both handlers keep their own copies of the settings and the callback, so they don't depend
    // on the caller's objects. This one doesn't read the request and so doesn't check that it was
    // parsed.
    backend.setHandler(
        rpcDescriptor(Rpc::GetServersList).path, [settings, authorised](const RecordedCall& call) {
            if (!authorised(call))
                return Answer::error(grpc::StatusCode::UNAUTHENTICATED, "unauthorized");
            return Answer::message(demoServersList(settings));
        });
    backend.setHandler(
        rpcDescriptor(Rpc::GenerateRouteConnectionConfig).path,
        [settings, authorised](const RecordedCall& call) {
            // The request must be present before requestAs reads it below, so a malformed call
            // gets INVALID_ARGUMENT even when it is also unauthorised.
            if (!call.request)
                return Answer::error(grpc::StatusCode::INVALID_ARGUMENT, "bad request");
            if (!authorised(call))
                return Answer::error(grpc::StatusCode::UNAUTHENTICATED, "unauthorized");
            return Answer::message(demoRouteConnectionConfig(
                call.requestAs<GenerateRouteConnectionConfigRequest>(), settings));
        });
}

}  // namespace zavro::dev
