/*
 * Pins down the JSON contract of a drone selection in both directions: a table of texts is decoded
 * and compared as whole structs, a list of bad texts must be refused, and one value is written
 * back to text. Decoding is lenient about key case, extra keys and null, but strict about the JSON
 * type of the folder and of the upload-again flag.
 */
#include "events/drone_select_payload.hpp"

#include <gtest/gtest.h>

namespace {

struct DecodeCase {
    const char* name;
    const char* json;
    // Filled by position in the table: {"/a", "u", false, true} sets the fourth member, the one
    // skipproblems maps to. Members left out take their defaults, so reordering the struct would
    // change what the rows expect.
    events::DroneSelectPayload expected;
};

class DecodesPayload : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodesPayload, IntoBothFields) {
    const auto decoded = events::DecodeDroneSelectPayload(std::string_view(GetParam().json));
    // A failed decode has to stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, GetParam().expected);
}

// Each row's name becomes part of a test name, so it has to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DecodesPayload,
    testing::Values(DecodeCase{"exact", R"({"Dir":"/a","DroneUUID":"u"})", {"/a", "u"}},
                    DecodeCase{"lower", R"({"dir":"/a","droneuuid":"u"})", {"/a", "u"}},
                    DecodeCase{"upper", R"({"DIR":"/a","DRONEUUID":"u"})", {"/a", "u"}},
                    DecodeCase{"mixed", R"({"dIr":"/a","dRoNeUuId":"u"})", {"/a", "u"}},
                    DecodeCase{"missingDrone", R"({"Dir":"/a"})", {"/a", ""}},
                    DecodeCase{"nullDrone", R"({"Dir":"/a","DroneUUID":null})", {"/a", ""}},
                    DecodeCase{"extraKey", R"({"Dir":"/a","DroneUUID":"u","Speed":3})", {"/a", "u"}},
                    DecodeCase{"nullValue", "null", {"", ""}},
                    DecodeCase{"empty", "{}", {"", ""}},
                    DecodeCase{"uploadAgain", R"({"Dir":"/a","DroneUUID":"u","UploadAgain":true})", {"/a", "u", true}},
                    DecodeCase{"uploadAgainLower", R"({"Dir":"/a","uploadagain":true})", {"/a", "", true}},
                    DecodeCase{"uploadAgainFalse", R"({"Dir":"/a","UploadAgain":false})", {"/a", "", false}},
                    DecodeCase{"skipProblems", R"({"Dir":"/a","DroneUUID":"u","skipproblems":true})", {"/a", "u", false, true}},
                    DecodeCase{"uploadAgainNull", R"({"Dir":"/a","UploadAgain":null})", {"/a", "", false}}),
    [](const testing::TestParamInfo<DecodeCase>& testCase) { return std::string(testCase.param.name); });

TEST(DecodeDroneSelectPayload, RefusesValuesThatAreNotObjects) {
    // UploadAgain takes neither the number 1 nor the text "true", whereas null counts as false in
    // the table above.
    for (const char* text : {R"("a string")", "42", "[1,2]", "true", R"({"Dir":5})", R"({"UploadAgain":"true"})", R"({"UploadAgain":1})", "{not json"}) {
        EXPECT_FALSE(events::DecodeDroneSelectPayload(std::string_view(text))) << text;
    }
}

TEST(DroneSelectPayloadJson, KeepsTheFieldNamesInOrder) {
    // The ü stays as it is instead of becoming an escape, and the two flags, left at their
    // defaults, are not written.
    EXPECT_EQ(events::ToJson({"/x y/ü", "id"}).dump(), R"({"Dir":"/x y/ü","DroneUUID":"id"})");
}

}  // namespace
