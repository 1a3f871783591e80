#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace events {

inline constexpr const char* kDroneSelect = "DRONE_SELECT";
inline constexpr const char* kDroneSelected = "DRONE_SELECTED";

// The value of both events: the folder handed over and, once chosen, the drone's UUID.
struct DroneSelectPayload {
    std::string Dir;
    std::string DroneUUID;
    // Send again the files that already arrived (this hand-off only); not part of DRONE_SELECT.
    bool UploadAgain = false;
    // Leave out the files the check before the upload found problems with; not part of DRONE_SELECT.
    bool SkipProblems = false;

    bool operator==(const DroneSelectPayload&) const = default;
};

// {"Dir": ..., "DroneUUID": ...}, keys in this order.
[[nodiscard]] nlohmann::ordered_json ToJson(const DroneSelectPayload& payload);

// Keys match without regard to letter case; other keys are ignored; a missing key or null leaves
// the field empty (UploadAgain and SkipProblems false). Anything but an object (or a field of another type) is an error.
[[nodiscard]] base::Result<DroneSelectPayload> DecodeDroneSelectPayload(const nlohmann::json& value);
[[nodiscard]] base::Result<DroneSelectPayload> DecodeDroneSelectPayload(std::string_view text);

}  // namespace events
