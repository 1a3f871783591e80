#include "events/drone_select_payload.hpp"

#include <algorithm>
#include <cctype>

namespace events {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

nlohmann::ordered_json ToJson(const DroneSelectPayload& payload) {
    nlohmann::ordered_json json;
    json["Dir"] = payload.Dir;
    json["DroneUUID"] = payload.DroneUUID;
    return json;
}

base::Result<DroneSelectPayload> DecodeDroneSelectPayload(const nlohmann::json& value) {
    if (value.is_null()) return DroneSelectPayload{};
    if (!value.is_object()) return base::Fail(std::string("cannot decode ") + value.type_name() + " into DroneSelectPayload");
    DroneSelectPayload payload;
    for (const auto& [key, field] : value.items()) {
        std::string* target = nullptr;
        if (EqualFold(key, "Dir")) target = &payload.Dir;
        else if (EqualFold(key, "DroneUUID")) target = &payload.DroneUUID;
        if (target == nullptr || field.is_null()) continue;
        if (!field.is_string()) {
            return base::Fail(std::string("cannot decode ") + field.type_name() + " into DroneSelectPayload." + key);
        }
        *target = field.get<std::string>();
    }
    return payload;
}

base::Result<DroneSelectPayload> DecodeDroneSelectPayload(std::string_view text) {
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return base::Fail("invalid JSON");
    return DecodeDroneSelectPayload(value);
}

}  // namespace events
