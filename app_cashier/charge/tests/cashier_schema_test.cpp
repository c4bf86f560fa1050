// The schema as the console registers it. This program links the schema the
// way the console does and names no generated class: every message is found
// through the generated pool and factory, so a passing run also shows that
// linking the schema target is enough to register it at start-up.

#include "app_cashier/charge/tests/schema_test_support.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/wire_format_lite.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace cashier_schema_test {
namespace {

namespace pb = google::protobuf;

// The test looks up a depth-one nested type by its full name and checks its file, its parent and
// that the generated factory holds a prototype for it.
TEST(CashierSchemaRegistration, LinkingTheSchemaRegistersItAtStartUp)
{
    // Nothing in this process has touched the schema before this lookup.
    const pb::Descriptor* nested = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(
        "jf_msg.cashier_ui_msg.GetSysCfgRsp.ActivateConfig");
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->file()->name(), "cashier_ui.proto");
    EXPECT_EQ(nested->containing_type()->full_name(), "jf_msg.cashier_ui_msg.GetSysCfgRsp");
    EXPECT_NE(pb::MessageFactory::generated_factory()->GetPrototype(nested), nullptr);

    // find_message takes names relative to the package, as here and with nested paths further
    // down.
    ASSERT_NE(find_message("MemberInfo"), nullptr);
    EXPECT_EQ(schema_file()->package(), "jf_msg.cashier_ui_msg");
}

// for_each_message visits nested types as well as top-level ones. So 350 top-level plus 88 nested
// gives the 438 prototypes counted in the factory test.
TEST(CashierSchemaShape, CountsMessagesAndFieldsByLabelAndType)
{
    const pb::FileDescriptor& file = *schema_file();
    int messages = 0;
    int fields = 0;
    std::map<std::string, int> by_label;
    std::map<std::string, int> by_type;
    for_each_message([&](const pb::Descriptor& message) {
        ++messages;
        for (int i = 0; i < message.field_count(); ++i) {
            const pb::FieldDescriptor& field = *message.field(i);
            ++fields;
            ++by_label[label_name(field)];
            ++by_type[pb::FieldDescriptor::TypeName(field.type())];
        }
    });

    EXPECT_EQ(file.message_type_count(), 350);
    EXPECT_EQ(messages - file.message_type_count(), 88);
    EXPECT_EQ(fields, 2144);
    // The three labels sum to the field total: 1096 + 910 + 138 = 2144. The type counts also add
    // up to 2144.
    EXPECT_EQ(by_label, (std::map<std::string, int>{{"required", 1096}, {"optional", 910}, {"repeated", 138}}));
    EXPECT_EQ(by_type, (std::map<std::string, int>{{"int64", 592},
                                                   {"string", 546},
                                                   {"int32", 520},
                                                   {"message", 215},
                                                   {"uint32", 161},
                                                   {"bool", 90},
                                                   {"uint64", 11},
                                                   {"float", 6},
                                                   {"bytes", 3}}));
    // These are the first and last top-level messages in declaration order.
    EXPECT_EQ(file.message_type(0)->name(), "OtherPlatformInfo");
    EXPECT_EQ(file.message_type(349)->name(), "rollbackCouponRsp");
}

TEST(CashierSchemaShape, NumbersNestingAndEmptyMessages)
{
    // 1000 and 0 are starting values that any real field number replaces.
    int lowest = 1000;
    int highest = 0;
    int deepest = 0;
    int with_gaps = 0;
    int without_fields = 0;
    int with_singular_message_field = 0;
    for_each_message([&](const pb::Descriptor& message) {
        int depth = 0;
        // Depth counts enclosing types: 0 for a top-level message, 2 for a path like A.B.C, which
        // the last assertion shows exists.
        for (const pb::Descriptor* parent = message.containing_type(); parent; parent = parent->containing_type())
            ++depth;
        deepest = std::max(deepest, depth);
        // Field-less messages are counted before the early return below, so they count here but
        // affect none of lowest, highest or with_gaps.
        without_fields += message.field_count() == 0;

        std::set<int> numbers;
        bool singular_message_field = false;
        for (int i = 0; i < message.field_count(); ++i) {
            const pb::FieldDescriptor& field = *message.field(i);
            numbers.insert(field.number());
            // This counts both required and optional message fields; repeated ones are excluded.
            singular_message_field |= !field.is_repeated() && field.type() == pb::FieldDescriptor::TYPE_MESSAGE;
        }
        with_singular_message_field += singular_message_field;
        if (numbers.empty()) return;
        lowest = std::min(lowest, *numbers.begin());
        highest = std::max(highest, *numbers.rbegin());
        // A set has no duplicates, so a highest number above the count means some number in
        // 1..highest is skipped. For example, {1, 2, 4} has highest 4 and size 3, so it counts as
        // a gap.
        with_gaps += *numbers.rbegin() != static_cast<int>(numbers.size());
    });

    EXPECT_EQ(lowest, 1);
    EXPECT_EQ(highest, 66);
    EXPECT_EQ(deepest, 2);
    EXPECT_EQ(with_gaps, 20);
    EXPECT_EQ(without_fields, 34);
    EXPECT_EQ(with_singular_message_field, 63);
    ASSERT_NE(find_message("GetTimePacketRateRsp.TimePackRate.IsPrivateRoomInfo"), nullptr);
}

TEST(CashierSchemaShape, FileHoldsOnlyNamePackageAndMessages)
{
    const pb::FileDescriptor& file = *schema_file();
    EXPECT_EQ(file.syntax(), pb::FileDescriptor::SYNTAX_PROTO2);
    EXPECT_EQ(file.dependency_count(), 0);
    EXPECT_EQ(file.enum_type_count(), 0);
    EXPECT_EQ(file.service_count(), 0);
    EXPECT_EQ(file.extension_count(), 0);

    // With its messages cleared, the copy must serialise to the same bytes as a proto holding only
    // name and package. Any import, option or other file-level field would change the bytes, and
    // DebugString then shows it.
    pb::FileDescriptorProto copy;
    file.CopyTo(&copy);
    copy.clear_message_type();
    pb::FileDescriptorProto name_and_package;
    name_and_package.set_name("cashier_ui.proto");
    name_and_package.set_package("jf_msg.cashier_ui_msg");
    EXPECT_EQ(copy.SerializeAsString(), name_and_package.SerializeAsString()) << copy.DebugString();

    for_each_message([](const pb::Descriptor& message) {
        SCOPED_TRACE(message.full_name());
        EXPECT_EQ(message.enum_type_count(), 0);
        EXPECT_EQ(message.extension_range_count(), 0);
        EXPECT_EQ(message.extension_count(), 0);
        EXPECT_EQ(message.oneof_decl_count(), 0);
        // An options message of zero bytes means no option of any kind is set on the message; the
        // same check on fields follows below.
        EXPECT_EQ(message.options().ByteSizeLong(), 0U);
        for (int i = 0; i < message.field_count(); ++i) {
            const pb::FieldDescriptor& field = *message.field(i);
            EXPECT_FALSE(field.has_default_value()) << field.name();
            EXPECT_EQ(field.options().ByteSizeLong(), 0U) << field.name();
            EXPECT_NE(field.type(), pb::FieldDescriptor::TYPE_GROUP) << field.name();
        }
    });
}

// Every request is followed by its reply, in five cases with one shared
// record between them; the rest of the top level are shared records.
TEST(CashierSchemaShape, RequestsAreFollowedByTheirReplies)
{
    const std::map<std::string, std::string> irregular_replies = {
        {"GetExtraRateReq", "GetExtraRateReqRsp"},
        {"ActivatedMemberReq", "ActivatedMemberResp"},
        {"ScanningGunPaymentOrderReq", "ScanningGunPaymentOrderRep"},
    };
    const std::map<std::string, std::string> records_between = {
        {"GetSysCfgReq", "LanguageConfig"},
        {"GetHandoverReq", "HandoverInfo"},
        {"GetLogReq", "LogInfo"},
        {"GetShoppingOrderInfosReq", "ShoppingOrderInfomation"},
        {"PaymentSearchReq", "PaymentInfo"},
    };
    const pb::FileDescriptor& file = *schema_file();
    int requests = 0;
    int replies = 0;
    for (int i = 0; i < file.message_type_count(); ++i) {
        const std::string& name = file.message_type(i)->name();
        // Only names ending in "Req" count as requests, so "GetExtraRateReqRsp" is not treated as
        // one.
        if (!name.ends_with("Req")) continue;
        ++requests;
        int reply_index = i + 1;
        // For the five listed requests, the shared record sits between the request and its reply.
        // For example, GetHandoverReq is followed by HandoverInfo and then GetHandoverRsp.
        if (auto between = records_between.find(name); between != records_between.end()) {
            ASSERT_LT(reply_index, file.message_type_count());
            EXPECT_EQ(file.message_type(reply_index)->name(), between->second);
            ++reply_index;
        }
        const auto irregular = irregular_replies.find(name);
        // The default reply name swaps the last three characters: "XReq" becomes "XRsp".
        const std::string expected_reply = irregular != irregular_replies.end()
                                               ? irregular->second
                                               : name.substr(0, name.size() - 3) + "Rsp";
        // ASSERT_LT stops the test rather than read past the last top-level message.
        ASSERT_LT(reply_index, file.message_type_count());
        EXPECT_EQ(file.message_type(reply_index)->name(), expected_reply);
        replies += file.message_type(reply_index)->name() == expected_reply;
    }
    // 158 pairs cover 316 of the 350 top-level messages, and the five records between bring that
    // to 321.
    EXPECT_EQ(requests, 158);
    EXPECT_EQ(replies, 158);
}

TEST(CashierSchemaShape, RepliesCarryARequiredResultCodeAsFieldOne)
{
    const std::set<std::string> without_leading_code = {"GetOfflineMoneyRsp", "ScanningGunPaymentOrderRep",
                                                        "RefreshAuthRsp", "DFManagementBillRsp"};
    const pb::FileDescriptor& file = *schema_file();
    std::map<std::string, int> codes;  // "name type" -> replies
    for (int i = 0; i < file.message_type_count(); ++i) {
        const pb::Descriptor& message = *file.message_type(i);
        const std::string& name = message.name();
        // A reply is any top-level name ending in "Rsp", "Resp" or "Rep". The four listed names
        // are skipped because field 1 is not their result code.
        const bool reply = name.ends_with("Rsp") || name.ends_with("Resp") || name.ends_with("Rep");
        if (!reply || without_leading_code.contains(name)) continue;
        const pb::FieldDescriptor* code = message.FindFieldByNumber(1);
        ASSERT_NE(code, nullptr) << name;
        EXPECT_TRUE(code->is_required()) << name;
        // Keys join the code field's name and type, such as "err int32". The five counts total 154
        // replies.
        ++codes[code->name() + " " + pb::FieldDescriptor::TypeName(code->type())];
    }
    EXPECT_EQ(codes, (std::map<std::string, int>{{"errCode uint32", 33},
                                                 {"err int32", 113},
                                                 {"ErrCode int32", 4},
                                                 {"err_code int32", 2},
                                                 {"errId int32", 2}}));

    // GetOfflineMoneyRsp carries its code as field 12, a uint32 named "err", which is why it is in
    // the skipped set.
    const pb::FieldDescriptor* late_code = find_message("GetOfflineMoneyRsp")->FindFieldByNumber(12);
    EXPECT_EQ(late_code->name(), "err");
    EXPECT_EQ(late_code->type(), pb::FieldDescriptor::TYPE_UINT32);
}

// The factory's prototype of each type is its default instance: a parent's
// singular message field defaults to the prototype of the field's type.
TEST(CashierSchemaFactory, PrototypesAreTheDefaultInstances)
{
    pb::MessageFactory& factory = *pb::MessageFactory::generated_factory();
    int prototypes = 0;
    for_each_message([&](const pb::Descriptor& message) {
        const pb::Message* prototype = factory.GetPrototype(&message);
        ASSERT_NE(prototype, nullptr) << message.full_name();
        ++prototypes;
        EXPECT_EQ(prototype->GetDescriptor(), &message);
        for (int i = 0; i < message.field_count(); ++i) {
            const pb::FieldDescriptor& field = *message.field(i);
            if (field.is_repeated() || field.type() != pb::FieldDescriptor::TYPE_MESSAGE) continue;
            // Reading an unset singular message field from a default instance yields the field
            // type's default instance. The address comparison checks that it is exactly the
            // factory's prototype.
            EXPECT_EQ(&prototype->GetReflection()->GetMessage(*prototype, &field),
                      factory.GetPrototype(field.message_type()))
                << field.full_name();
        }
    });
    // 438 matches the 350 top-level plus 88 nested messages counted above.
    EXPECT_EQ(prototypes, 438);
}

TEST(CashierSchemaWire, MessagesWithoutFieldsAreZeroBytesBothWays)
{
    int empty = 0;
    for_each_message([&](const pb::Descriptor& descriptor) {
        // Messages with fields are skipped; the 34 empty ones match without_fields from the
        // nesting test.
        if (descriptor.field_count() != 0) return;
        ++empty;
        const auto message = new_message(relative_name(descriptor));
        ASSERT_NE(message.get(), nullptr) << descriptor.full_name();
        EXPECT_EQ(message->SerializeAsString(), "") << descriptor.full_name();
        EXPECT_TRUE(message->ParseFromString("")) << descriptor.full_name();
        // With no fields there are no required ones, so a message parsed from zero bytes is
        // already initialised.
        EXPECT_TRUE(message->IsInitialized());
    });
    EXPECT_EQ(empty, 34);
}

struct parse_case {
    const char* message;
    // parses is the expected result of the strict ParseFromString.
    const char* cleared_field;  // nullptr: the complete message
    bool parses;
};

// gtest finds this overload through argument-dependent lookup, both for failure output and,
// through the name generator below, for test names.
void PrintTo(const parse_case& c, std::ostream* out)
{
    *out << c.message;
    if (c.cleared_field) *out << " without " << c.cleared_field;
}

std::string test_name(std::string text)
{
    // Test names may hold only letters, digits and underscores. For example, "LogOutRsp without
    // errCode" becomes "LogOutRsp_without_errCode".
    std::replace_if(text.begin(), text.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return text;
}

class CashierSchemaRequiredFields : public testing::TestWithParam<parse_case> {};

TEST_P(CashierSchemaRequiredFields, ParsesOnlyWithEveryRequiredField)
{
    const parse_case& c = GetParam();
    auto sent = new_message(c.message);
    ASSERT_NE(sent.get(), nullptr);
    fill_all_fields(*sent, 1);
    if (c.cleared_field) {
        const pb::FieldDescriptor* cleared = sent->GetDescriptor()->FindFieldByName(c.cleared_field);
        ASSERT_NE(cleared, nullptr);
        sent->GetReflection()->ClearField(sent.get(), cleared);
    }

    std::string bytes;
    // The partial serialiser is used so that a message missing a required field can still be
    // written.
    ASSERT_TRUE(sent->SerializePartialToString(&bytes));
    auto received = new_message(c.message);
    // The strict parse rejects bytes that lack a required field. The partial parse below accepts
    // them, which shows the failure comes from the required check alone.
    EXPECT_EQ(received->ParseFromString(bytes), c.parses);
    EXPECT_TRUE(received->ParsePartialFromString(bytes));
}

// Each reply loses the result-code field named in the code test, including GetOfflineMoneyRsp's
// late "err". Two complete messages act as controls.
INSTANTIATE_TEST_SUITE_P(
    Replies, CashierSchemaRequiredFields,
    testing::Values(parse_case{"LogOutRsp", nullptr, true}, parse_case{"LogOutRsp", "errCode", false},
                    parse_case{"LoginRsp", "errCode", false}, parse_case{"GetSysCfgRsp", "errCode", false},
                    parse_case{"GetAddAwardInfoRsp", "ErrCode", false},
                    parse_case{"GetMinRechargeMoneyRsp", "err_code", false},
                    parse_case{"GetGuestInfoRsp", "errId", false}, parse_case{"GetOfflineMoneyRsp", "err", false},
                    parse_case{"ScanningGunPaymentOrderRep", "err", false},
                    parse_case{"rollbackCouponRsp", "err", false}, parse_case{"GetSysCfgRsp", nullptr, true}),
    [](const testing::TestParamInfo<parse_case>& info) { return test_name(testing::PrintToString(info.param)); });

TEST(CashierSchemaRequiredFields, SystemConfigurationReplyNeedsOnlyItsCode)
{
    auto reply = new_message("GetSysCfgRsp");
    // A reply with only errCode set parses strictly, so none of GetSysCfgRsp's other fields are
    // required at the top level.
    reply->GetReflection()->SetUInt32(reply.get(), reply->GetDescriptor()->FindFieldByName("errCode"), 0);
    const std::string bytes = reply->SerializeAsString();
    auto parsed = new_message("GetSysCfgRsp");
    EXPECT_TRUE(parsed->ParseFromString(bytes));

    auto missing_nested = new_message("GetSysCfgRsp");
    fill_required_fields(*missing_nested);
    const pb::FieldDescriptor* act_config = missing_nested->GetDescriptor()->FindFieldByName("act_config");
    // MutableMessage marks act_config as present. With only temp_card_length set, the nested
    // message lacks a required field, and strict parsing of the whole reply fails.
    pb::Message& activation = *missing_nested->GetReflection()->MutableMessage(missing_nested.get(), act_config);
    activation.GetReflection()->SetInt32(&activation, activation.GetDescriptor()->FindFieldByName("temp_card_length"),
                                         8);
    std::string partial;
    ASSERT_TRUE(missing_nested->SerializePartialToString(&partial));
    EXPECT_FALSE(parsed->ParseFromString(partial));
}

// Appends one varint field and one length-delimited field with `number`.
std::string with_unknown_field(std::string bytes, int number)
{
    using pb::internal::WireFormatLite;
    std::string extra;
    {
        pb::io::StringOutputStream stream(&extra);
        pb::io::CodedOutputStream out(&stream);
        WireFormatLite::WriteInt64(number, 4242, &out);
        WireFormatLite::WriteString(number, "kept", &out);
    }
    // Parsing treats concatenated encodings as one message, so appending fields to valid bytes
    // yields valid bytes.
    return bytes + extra;
}

struct unknown_field_case {
    const char* message;
    // The number must not be a field of the message; the test asserts this before using it.
    int number;
};

void PrintTo(const unknown_field_case& c, std::ostream* out)
{
    *out << c.message << " field " << c.number;
}

class CashierSchemaUnknownFields : public testing::TestWithParam<unknown_field_case> {};

TEST_P(CashierSchemaUnknownFields, SurviveParsingAndSerializing)
{
    const unknown_field_case& c = GetParam();
    auto sent = new_message(c.message);
    ASSERT_NE(sent.get(), nullptr);
    ASSERT_EQ(sent->GetDescriptor()->FindFieldByNumber(c.number), nullptr);
    fill_required_fields(*sent);
    const std::string bytes = with_unknown_field(sent->SerializeAsString(), c.number);

    auto received = new_message(c.message);
    ASSERT_TRUE(received->ParseFromString(bytes));
    const pb::UnknownFieldSet& unknown = received->GetReflection()->GetUnknownFields(*received);
    // Both appended fields share the number and stay separate entries in the order they were
    // written: the varint first, then the string.
    ASSERT_EQ(unknown.field_count(), 2);
    EXPECT_EQ(unknown.field(0).number(), c.number);
    EXPECT_EQ(unknown.field(0).varint(), 4242U);
    EXPECT_EQ(unknown.field(1).length_delimited(), "kept");
    // Re-serialising reproduces the input because the known fields come first in bytes and the
    // unknown ones are written after them.
    EXPECT_EQ(received->SerializeAsString(), bytes);
}

INSTANTIATE_TEST_SUITE_P(LeftOutNumbers, CashierSchemaUnknownFields,
                         testing::Values(unknown_field_case{"ContractCfg", 19},
                                         unknown_field_case{"GetCashierInfoRsp.CashierInfo", 1},
                                         unknown_field_case{"GetSysCfgRsp.DFWDSJCfg", 6},
                                         unknown_field_case{"GetSysCfgRsp.DFWDSJCfg", 7},
                                         unknown_field_case{"LogOutReq", 1}),
                         [](const testing::TestParamInfo<unknown_field_case>& info) {
                             return test_name(testing::PrintToString(info.param));
                         });

std::vector<int> field_numbers_on_the_wire(const std::string& bytes)
{
    using pb::internal::WireFormatLite;
    pb::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    std::vector<int> numbers;
    // ReadTag returns 0 at the end of input or on a malformed tag, which ends the loop. A field
    // whose value cannot be skipped ends it too.
    while (const uint32_t tag = in.ReadTag()) {
        numbers.push_back(WireFormatLite::GetTagFieldNumber(tag));
        if (!WireFormatLite::SkipField(&in, tag)) break;
    }
    return numbers;
}

TEST(CashierSchemaWire, ShoppingOrderIsDeclaredOutOfOrderButWrittenInNumberOrder)
{
    const pb::Descriptor& order = *find_message("ShoppingPlaceOrderReq");
    std::vector<int> declared;
    for (int i = 0; i < order.field_count(); ++i) declared.push_back(order.field(i)->number());
    // Field 11 is declared between 8 and 9.
    EXPECT_EQ(declared, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 11, 9, 10}));

    auto message = new_message("ShoppingPlaceOrderReq");
    fill_all_fields(*message, 1);
    const std::vector<int> written = field_numbers_on_the_wire(message->SerializeAsString());
    // The serialiser writes fields in number order rather than declaration order.
    EXPECT_EQ(written, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

}  // namespace
}  // namespace cashier_schema_test
