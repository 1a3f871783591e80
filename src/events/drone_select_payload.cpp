/*
 * Translates a drone selection between its struct and JSON. The text decoder parses and passes the
 * value to the other decoder, which fills a payload key by key and gives it up at the first wrong
 * type, so callers get a whole payload or an error.
 */
#include "events/drone_select_payload.hpp"

#include "base/ascii.hpp"

namespace events {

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
    // Keys differing only in case hit the same field, and the last in the object's sorted order
    // wins: with "Dir" and "dir" both strings, "dir" stays.
    for (const auto& [key, field] : value.items()) {
        bool* flag = nullptr;
        if (base::EqualFoldASCII(key, "UploadAgain")) flag = &payload.UploadAgain;
        else if (base::EqualFoldASCII(key, "SkipProblems")) flag = &payload.SkipProblems;
        if (flag != nullptr) {
            if (field.is_null()) continue;
            // Nothing is converted: {"UploadAgain": 1} fails with "cannot decode number into
            // DroneSelectPayload.UploadAgain".
            if (!field.is_boolean()) {
                return base::Fail(std::string("cannot decode ") + field.type_name() + " into DroneSelectPayload." + key);
            }
            *flag = field.get<bool>();
            continue;
        }
        std::string* target = nullptr;
        if (base::EqualFoldASCII(key, "Dir")) target = &payload.Dir;
        else if (base::EqualFoldASCII(key, "DroneUUID")) target = &payload.DroneUUID;
        if (target == nullptr || field.is_null()) continue;
        if (!field.is_string()) {
            return base::Fail(std::string("cannot decode ") + field.type_name() + " into DroneSelectPayload." + key);
        }
        *target = field.get<std::string>();
    }
    return payload;
}

base::Result<DroneSelectPayload> DecodeDroneSelectPayload(std::string_view text) {
    // With exceptions off, a parse error comes back as a discarded value.
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return base::Fail("invalid JSON");
    return DecodeDroneSelectPayload(value);
}

}  // namespace events
