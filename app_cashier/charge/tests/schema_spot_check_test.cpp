// Field-by-field checks of a few messages of each family, nested ones to
// two levels included.

#include "app_cashier/charge/tests/schema_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cashier_schema_test {
namespace {

namespace pb = google::protobuf;

// One field as the test compares it: the tag number, the field name, the label word from
// label_name, and a type that is either the protobuf name of a scalar type or a message name with
// the package prefix stripped by relative_name.
struct expected_field {
    int number;
    std::string name;
    std::string label;
    std::string type;  // scalar type, or a message type relative to the package

    // The defaulted equality (C++20) compares all four members. A field that is renamed,
    // renumbered, relabelled or retyped therefore fails the match, and EXPECT_EQ can compare whole
    // vectors of these.
    bool operator==(const expected_field&) const = default;
};

// The expected shape of one message, keyed by its package-relative name. The name may be dotted to
// reach a nested type, such as "BaseRate.PriceInfo".
struct expected_message {
    std::string name;
    // Compared as an ordered vector, so the list must follow declaration order and hold every
    // field. A missing, extra or reordered field fails the check.
    std::vector<expected_field> fields;  // in declaration order
};

// Lets googletest print a mismatching field as number, label, type and name, e.g. "2 optional
// string cashierName", instead of raw bytes. googletest finds it by argument-dependent lookup in
// this namespace.
void PrintTo(const expected_field& field, std::ostream* out)
{
    *out << field.number << " " << field.label << " " << field.type << " " << field.name;
}

// Rebuilds a message's fields from its runtime descriptor in the same shape as the tables below,
// so one equality check covers number, name, label and type together.
std::vector<expected_field> declared_fields(const pb::Descriptor& message)
{
    std::vector<expected_field> fields;
    // field(i) follows declaration order, not tag order. That is why ShoppingPlaceOrderReq's table
    // lists tag 11 between tags 8 and 9.
    for (int i = 0; i < message.field_count(); ++i) {
        const pb::FieldDescriptor& field = *message.field(i);
        // Only message-typed fields are named, relative to the package. Any other field, enums
        // included, is described by the protobuf name of its declared type, such as "uint32" or
        // "string".
        fields.push_back({field.number(), field.name(), label_name(field),
                          field.message_type() ? relative_name(*field.message_type())
                                               : pb::FieldDescriptor::TypeName(field.type())});
    }
    // Returned by value, one entry per declared field. A message with no fields yields an empty
    // vector, which matches only an empty table.
    return fields;
}

// Each table below lists a few messages of one family, parents and nested types alike, with
// exactly the fields the schema must declare. Gaps in tag numbers, such as no tag 1 in
// GetCashierInfoRsp.CashierInfo or no tags 6 and 7 in GetSysCfgRsp.DFWDSJCfg, are part of the
// expectation, since numbers are compared exactly.
const std::vector<expected_message> login_cafe_and_configuration = {
    {"LoginRsp",
     {
         {1, "errCode", "required", "uint32"},
         {2, "cashierName", "optional", "string"},
         {3, "reserved1", "optional", "string"},
         {4, "reserved2", "optional", "string"},
         {5, "auth_list", "repeated", "string"},
     }},
    {"GetCashierInfoRsp.CashierInfo",
     {
         {2, "nId", "required", "uint32"},
         {3, "name", "required", "string"},
         {4, "loginName", "required", "string"},
         {5, "sex", "required", "uint32"},
         {6, "role_id", "optional", "int32"},
     }},
    {"GetSysCfgRsp",
     {
         {1, "errCode", "required", "uint32"},
         {2, "act_config", "optional", "GetSysCfgRsp.ActivateConfig"},
         {3, "online_config", "optional", "GetSysCfgRsp.OnlineConfig"},
         {4, "offline_config", "optional", "GetSysCfgRsp.OfflineConfig"},
         {5, "svr_config", "optional", "GetSysCfgRsp.ServerConfig"},
         {6, "voc_config", "optional", "GetSysCfgRsp.VoiceConfig"},
         {7, "rn_config", "optional", "GetSysCfgRsp.RealNameConfig"},
         {8, "lang_config", "optional", "LanguageConfig"},
         {9, "reservaton_config", "optional", "GetSysCfgRsp.ReservationConfig"},
         {10, "app_config", "optional", "GetSysCfgRsp.AppConfig"},
         {11, "recharge_config", "optional", "GetSysCfgRsp.RechargeConfig"},
         {12, "card_config", "optional", "GetSysCfgRsp.CardConfig"},
     }},
    {"GetSysCfgRsp.DFWDSJCfg",
     {
         {1, "jwt_status", "required", "bool"},
         {2, "sj_status", "required", "bool"},
         {3, "man_check", "required", "bool"},
         {4, "check_type", "optional", "int32"},
         {5, "manual_sm_entry", "optional", "bool"},
         {8, "alipay_face_check", "optional", "bool"},
     }},
    {"GetTimePacketRateRsp.TimePackRate",
     {
         {1, "id", "required", "uint32"},
         {2, "areaId", "required", "uint32"},
         {3, "cardTypeId", "required", "uint32"},
         {4, "price", "required", "int64"},
         {5, "duration", "required", "uint32"},
         {6, "startTime", "required", "uint32"},
         {7, "endTime", "required", "uint32"},
         {8, "type", "required", "uint32"},
         {9, "isPrivate", "required", "int32"},
         {10, "name", "optional", "string"},
         {11, "week_day", "repeated", "int32"},
         {12, "cashier_visible", "optional", "bool"},
         {13, "sale_id", "optional", "int64"},
         {14, "is_private", "optional", "int32"},
         {15, "area_ids", "repeated", "int32"},
         {16, "card_type_ids", "repeated", "int32"},
         {17, "is_private_room_info", "repeated", "GetTimePacketRateRsp.TimePackRate.IsPrivateRoomInfo"},
     }},
    {"GetTimePacketRateRsp.TimePackRate.IsPrivateRoomInfo",
     {
         {1, "area_id", "required", "int32"},
         {2, "is_private", "repeated", "int32"},
     }},
    {"GetIdetityTypeRsp.IdetifyType",
     {
         {1, "typeId", "required", "uint32"},
         {2, "name", "required", "string"},
     }},
};

// Field types such as "MemberInfo" or "TransactionIds" name top-level messages. A schema that
// declared them nested elsewhere would change the relative name and fail the match.
const std::vector<expected_message> member_balance_and_contract = {
    {"OperatorInformation",
     {
         {1, "cashier_id", "required", "int32"},
         {2, "user_name", "required", "string"},
         {3, "user_id", "required", "int32"},
         {4, "cashier_name", "optional", "string"},
     }},
    {"AddMemberReq",
     {
         {1, "memberInfo", "required", "MemberInfo"},
         {2, "supermarket_activity", "optional", "SupermarketActivity"},
         {3, "plat_info", "optional", "OtherPlatformInfo"},
         {4, "online_pay_type", "optional", "int32"},
         {5, "is_client", "optional", "int32"},
         {6, "transaction_ids", "optional", "TransactionIds"},
         {7, "coupon_info", "repeated", "AddMemberReq.CouponInfo"},
     }},
    {"AddMemberReq.CouponInfo",
     {
         {1, "id", "required", "int64"},
         {2, "type", "required", "int32"},
     }},
    {"ChangePCReq",
     {
         {1, "userCardNum", "required", "string"},
         {2, "SelPCName", "required", "string"},
         {3, "money", "optional", "int64"},
         {4, "deposit", "optional", "int64"},
         {5, "actID", "optional", "int32"},
         {6, "allowAward", "optional", "uint32"},
         {7, "area_id", "optional", "int32"},
     }},
};

// BaseRate and BaseRate.PriceInfo are checked together. This pins both the repeated link from the
// parent to its nested type and the nested type's own fields.
const std::vector<expected_message> handover_ledger_order_and_rate = {
    {"GetAccountTypeRsp.TypeInfo",
     {
         {1, "id", "required", "int32"},
         {2, "parent_id", "required", "int32"},
         {3, "name", "required", "string"},
         {4, "is_default", "required", "int32"},
     }},
    {"BaseRate",
     {
         {1, "nID", "required", "uint32"},
         {2, "nAreaID", "required", "uint32"},
         {3, "nCardTypeID", "required", "uint32"},
         {4, "nStepPrice", "required", "int64"},
         {5, "nMinStepPrice", "required", "int64"},
         {6, "nIgnoreTime", "required", "int64"},
         {7, "nIgnoreType", "required", "int32"},
         {8, "bIsPrivate", "required", "int32"},
         {9, "Price", "repeated", "BaseRate.PriceInfo"},
     }},
    {"BaseRate.PriceInfo",
     {
         {1, "price", "repeated", "int64"},
     }},
    {"GetExtraRateReqRsp",
     {
         {1, "err", "required", "int32"},
         {2, "extraRateList", "repeated", "ExtraRate"},
     }},
};

// GetOfflineMoneyRsp is the widest table here: 23 fields with tags 1 through 23 in order, whose
// two float fields also pin the scalar name "float". The lower-case nested name
// BatchModifyMemberInfoReq.cards must match the schema's spelling exactly.
const std::vector<expected_message> balance_query_award_administration_and_chat = {
    {"GetOfflineMoneyRsp",
     {
         {1, "online_time", "required", "int64"},
         {2, "time_spend", "required", "int64"},
         {3, "money_spend", "required", "int64"},
         {4, "deposit_spend", "required", "int64"},
         {5, "award_spend", "required", "int64"},
         {6, "money_remain", "required", "int64"},
         {7, "deposit_remain", "required", "int64"},
         {8, "award_remain", "required", "int64"},
         {9, "ext_price", "required", "int64"},
         {10, "dct", "required", "float"},
         {11, "dct_time", "required", "int64"},
         {12, "err", "required", "uint32"},
         {13, "spec_dct", "optional", "float"},
         {14, "spec_dct_name", "optional", "string"},
         {15, "money_card", "optional", "int64"},
         {16, "award_card", "optional", "int64"},
         {17, "deposit_card", "optional", "int64"},
         {18, "money_rnScores", "optional", "int32"},
         {19, "award_rnScores", "optional", "int32"},
         {20, "deposit_rnScores", "optional", "int32"},
         {21, "online_money", "optional", "int64"},
         {22, "online_spend_money", "optional", "int64"},
         {23, "init_deposit_money", "optional", "int64"},
     }},
    {"RefreshAuthRsp",
     {
         {1, "cashierName", "required", "string"},
         {2, "auth_list", "repeated", "string"},
     }},
    {"BatchModifyMemberInfoReq.cards",
     {
         {1, "card_num", "required", "string"},
         {2, "config", "optional", "string"},
     }},
    {"BatchAddAwardReq",
     {
         {1, "members", "repeated", "BatchAddAwardReq.MemberInfo"},
         {2, "nAward", "required", "int64"},
     }},
    {"BatchAddAwardReq.MemberInfo",
     {
         {1, "card_num", "required", "string"},
         {2, "money", "required", "int64"},
         {3, "award", "required", "int64"},
         {4, "deposit", "required", "int64"},
     }},
};

// UPGuestInfoRsp's expectation is a single required field. Its vector must still match exactly, so
// any extra field declared there fails.
const std::vector<expected_message> real_name_client_task_and_guest = {
    {"CustomizedRechargeReq",
     {
         {1, "card_num", "required", "string"},
         {2, "money", "optional", "int64"},
         {3, "award", "optional", "int64"},
         {4, "award_id", "optional", "int32"},
         {5, "remark", "optional", "string"},
         {6, "supermarket_activity", "optional", "SupermarketActivity"},
         {7, "plat_info", "optional", "OtherPlatformInfo"},
         {8, "online_pay_type", "optional", "int32"},
         {9, "transaction_ids", "optional", "TransactionIds"},
         {10, "deposit", "optional", "int64"},
         {11, "deposit_is_support", "optional", "bool"},
         {12, "coupons", "repeated", "CustomizedRechargeReq.Coupon"},
         {13, "operator_info", "optional", "OperatorInformation"},
     }},
    {"GetClientProcessListRsp.client_process_info",
     {
         {1, "pid", "required", "int32"},
         {2, "name", "required", "string"},
         {3, "user", "required", "string"},
         {4, "thead_count", "required", "int32"},
         {5, "cpu", "required", "float"},
         {6, "gpu", "required", "float"},
         {7, "memory", "required", "float"},
         {8, "path", "required", "string"},
     }},
    {"UPGuestInfoRsp",
     {
         {1, "errId", "required", "int32"},
     }},
};

// Names with two dots, like CashierGetShoppingInfoRsp.GoodsList.SpecificationsList, check types
// nested two levels deep. find_message resolves them because the whole dotted name is looked up
// after the package prefix. GoodsList's table has no tags 3 or 11.
const std::vector<expected_message> shop_goods_and_order = {
    {"CashierGetShoppingInfoRsp.WithGiftInfoList.WithGiftList",
     {
         {1, "id", "required", "uint32"},
         {2, "type", "required", "int32"},
         {3, "goods_id", "required", "uint32"},
         {4, "goods_specifications_id", "required", "uint32"},
         {5, "money", "required", "int64"},
         {6, "score", "required", "int64"},
     }},
    {"CashierGetShoppingInfoRsp.TasteList.TasteSelectionList",
     {
         {1, "id", "required", "uint32"},
         {2, "name", "required", "string"},
         {3, "money", "required", "int64"},
     }},
    {"CashierGetShoppingInfoRsp.GoodsList",
     {
         {1, "id", "required", "uint32"},
         {2, "name", "required", "string"},
         {4, "type_id", "required", "uint32"},
         {5, "class_id", "required", "uint32"},
         {6, "taste_id_list", "repeated", "uint32"},
         {7, "specifications_list", "repeated", "CashierGetShoppingInfoRsp.GoodsList.SpecificationsList"},
         {8, "type", "required", "int32"},
         {9, "child_goods_list", "repeated", "CashierGetShoppingInfoRsp.GoodsList.ChildGoodsList"},
         {10, "child_goods_size", "required", "int64"},
         {12, "parent_goods", "required", "CashierGetShoppingInfoRsp.GoodsList.ChildGoodsList"},
         {13, "sort", "optional", "int64"},
         {14, "inv_sort", "optional", "int64"},
         {15, "barcode", "optional", "string"},
     }},
    {"CashierGetShoppingInfoRsp.GoodsList.SpecificationsList",
     {
         {1, "id", "required", "int32"},
         {2, "name", "required", "string"},
         {3, "money", "required", "int64"},
         {4, "discount_money", "required", "int64"},
         {5, "scoregoods_need_score", "required", "int64"},
         {6, "price_in", "required", "int64"},
         {7, "stock_store", "required", "int64"},
         {8, "stock_bar", "required", "int64"},
         {9, "real_stock_bar", "required", "int64"},
         {10, "hd_stock_bar", "optional", "int64"},
         {11, "tip", "repeated", "string"},
         {12, "total_sell_yesterday", "optional", "int64"},
     }},
    {"ShoppingPlaceOrderReq",
     {
         {1, "shopping_order_info", "optional", "ShoppingPlaceOrderInfomation"},
         {2, "scan_code_information", "optional", "string"},
         {3, "payway", "optional", "int32"},
         {4, "type", "optional", "int32"},
         {5, "activate", "optional", "ActivateUserAccountReq"},
         {6, "change_contract", "optional", "ChangeContractReq"},
         {7, "member_add_money", "optional", "AddMoneyReq"},
         {8, "commodity_coupon", "optional", "CommodityCouponReq"},
         {11, "stage_award_coupon", "optional", "StageAwardCouponReq"},
         {9, "coupon_check", "optional", "ShoppingPlaceOrderReq.CouponCheckReq"},
         {10, "consume_coupon_type", "optional", "int32"},
     }},
};

// StockCheckReq.Info starts at tag 2. ScanningGunPaymentOrderRep refers to several response types
// by their top-level names, which pins where each of them is declared.
const std::vector<expected_message> stock_coupon_payment_and_notice = {
    {"StockCheckReq.Info",
     {
         {2, "commodity_id", "required", "int64"},
         {3, "commodity_name", "required", "string"},
         {4, "price", "required", "int64"},
         {5, "price_in", "required", "int64"},
         {6, "stock_store", "required", "int64"},
         {7, "real_stock_store", "required", "int64"},
         {8, "diff_value", "required", "int64"},
         {9, "diff_amount", "required", "int64"},
         {10, "add_time", "required", "int64"},
         {11, "hd_stock_bar", "optional", "int64"},
         {12, "hd_real_stock_bar", "optional", "int64"},
         {13, "hd_sale_num", "optional", "int64"},
         {14, "hd_sale_money", "optional", "int64"},
         {15, "hd_sale_amount", "optional", "int64"},
     }},
    {"ScanningGunPaymentOrderRep",
     {
         {1, "type", "required", "int32"},
         {2, "err", "required", "int32"},
         {3, "activate", "optional", "ActivateUserAccountRsp"},
         {4, "create_contract", "optional", "CreateContractRsp"},
         {5, "active_add_money", "optional", "AddMoneyRsp"},
         {6, "change_contract", "optional", "ChangeContractRsp"},
         {7, "add_member", "optional", "AddMemberRsp"},
         {8, "member_add_money", "optional", "AddMoneyRsp"},
         {9, "order_contract_cfg", "optional", "OderContractRsp"},
         {10, "member_custom_recharge", "optional", "CustomizedRechargeRsp"},
     }},
    {"PaymentSearchRsp",
     {
         {1, "err", "required", "int32"},
         {2, "Info", "optional", "PaymentInfo"},
     }},
    {"NoticeReadReq.Info",
     {
         {1, "msg_id", "required", "int64"},
         {2, "cashier_id", "required", "int64"},
     }},
};

// RentOrderFinishReq jumps from tag 8 to tag 20, and the table keeps that jump.
// RentConfigRsp.RentDiscountConfig has only optional fields, so each of its labels is checked as
// "optional".
const std::vector<expected_message> rental = {
    {"RentConfigRsp",
     {
         {1, "err", "required", "int32"},
         {2, "config", "optional", "RentConfigRsp.RentConfig"},
     }},
    {"RentConfigRsp.RentDiscountConfig",
     {
         {1, "id", "optional", "int32"},
         {2, "name", "optional", "string"},
         {3, "deposit_dct", "optional", "int32"},
         {4, "rent_dct", "optional", "int32"},
     }},
    {"RentOrderFinishReq",
     {
         {1, "order_ids", "repeated", "string"},
         {2, "pay_type", "required", "int32"},
         {3, "deposit_refund_price", "required", "int64"},
         {4, "price", "required", "int64"},
         {5, "pay_code", "optional", "string"},
         {6, "end_time", "required", "int64"},
         {7, "operInfo", "required", "OperatorInformation"},
         {8, "cashier_name", "required", "string"},
         {20, "card_id", "optional", "string"},
         {21, "consume_type", "optional", "int32"},
         {22, "order_detail", "optional", "string"},
     }},
};

// Lower-case names such as rollbackCouponReq must match the schema's spelling exactly, since
// descriptor lookup is case-sensitive.
const std::vector<expected_message> sale_activity_gift_and_settlement = {
    {"PreCheckSaleRsp.CouponCheckMsg",
     {
         {1, "id", "optional", "int64"},
         {2, "name", "optional", "string"},
         {3, "status", "optional", "int32"},
         {4, "check_status", "optional", "int32"},
         {5, "error", "optional", "string"},
     }},
    {"GetIsBindQrcodeRsp.BindResult",
     {
         {1, "is_bind", "optional", "int32"},
         {2, "wx_nickname", "optional", "string"},
         {3, "wx_headimg", "optional", "string"},
         {4, "wx_uuid", "optional", "string"},
     }},
    {"rollbackCouponReq",
     {
         {1, "card_id", "required", "string"},
         {2, "coupon_id", "required", "int64"},
     }},
    {"rollbackCouponRsp",
     {
         {1, "err", "required", "int32"},
     }},
};
// One test parameter: a display name, used for the test's name, and a pointer to one of the static
// tables above, so no table is copied into each parameter.
struct family {
    const char* name;
    const std::vector<expected_message>* messages;
};

// Prints only the family name in googletest output, rather than the table it points to.
void PrintTo(const family& f, std::ostream* out)
{
    *out << f.name;
}

// Runs once per family listed in INSTANTIATE_TEST_SUITE_P below.
class CashierSchemaSpotCheck : public testing::TestWithParam<family> {};

// A failure in one message does not stop the loop, because EXPECT_EQ continues. A message that is
// not found, however, ends the test body through ASSERT_NE.
TEST_P(CashierSchemaSpotCheck, MessagesMatchFieldByField)
{
    for (const expected_message& expected : *GetParam().messages) {
        // Tags every failure inside this iteration with the message's relative name, so the log
        // shows which table entry failed.
        SCOPED_TRACE(expected.name);
        // Looked up with the package prefix added, e.g.
        // "jf_msg.cashier_ui_msg.BaseRate.PriceInfo". A null result means no such type is linked
        // into the generated pool.
        const pb::Descriptor* message = find_message(expected.name);
        // Stops the test before declared_fields would dereference null. The family's remaining
        // messages then go unchecked.
        ASSERT_NE(message, nullptr);
        // On a mismatch, googletest prints both vectors element by element through PrintTo above.
        EXPECT_EQ(declared_fields(*message), expected.fields);
    }
}

// One test per family. The lambda turns each family name into the test suffix, e.g.
// Families/CashierSchemaSpotCheck.MessagesMatchFieldByField/Rental, so the names must be unique
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Families, CashierSchemaSpotCheck,
    testing::Values(family{"LoginCafeAndConfiguration", &login_cafe_and_configuration},
                    family{"MemberBalanceAndContract", &member_balance_and_contract},
                    family{"HandoverLedgerOrderAndRate", &handover_ledger_order_and_rate},
                    family{"BalanceQueryAwardAdministrationAndChat", &balance_query_award_administration_and_chat},
                    family{"RealNameClientTaskAndGuest", &real_name_client_task_and_guest},
                    family{"ShopGoodsAndOrder", &shop_goods_and_order},
                    family{"StockCouponPaymentAndNotice", &stock_coupon_payment_and_notice},
                    family{"Rental", &rental},
                    family{"SaleActivityGiftAndSettlement", &sale_activity_gift_and_settlement}),
    [](const testing::TestParamInfo<family>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cashier_schema_test
