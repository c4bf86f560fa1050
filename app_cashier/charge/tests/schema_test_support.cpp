/*
 * Looks up the cashier schema by name in protobuf's generated descriptor pool, then builds, walks
 * and fills its messages through reflection alone. find_message and relative_name add and strip
 * the same package prefix, and for_each_message walks every type pre-order. fill sets the required
 * fields, or every field down to a depth, recursing through add_or_mutable and set_scalar.
 */
#include "app_cashier/charge/tests/schema_test_support.h"

namespace cashier_schema_test {

namespace pb = google::protobuf;

const pb::FileDescriptor* schema_file()
{
    return pb::DescriptorPool::generated_pool()->FindFileByName(std::string(schema_file_name));
}

const pb::Descriptor* find_message(std::string_view name)
{
    // "LoginRsp" is looked up as "jf_msg.cashier_ui_msg.LoginRsp". A null result means no such
    // type is linked in.
    return pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(schema_package) + "." +
                                                                        std::string(name));
}

std::unique_ptr<pb::Message> new_message(std::string_view name)
{
    const pb::Descriptor* descriptor = find_message(name);
    // Either lookup may fail, giving null. Otherwise New() yields a fresh empty instance that the
    // caller owns.
    if (descriptor == nullptr) return nullptr;
    const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(descriptor);
    if (prototype == nullptr) return nullptr;
    return std::unique_ptr<pb::Message>(prototype->New());
}

std::string relative_name(const pb::Descriptor& message)
{
    // Drops the package and its dot, so "jf_msg.cashier_ui_msg.GetSysCfgRsp.ActivateConfig"
    // becomes "GetSysCfgRsp.ActivateConfig". This assumes the type lies in the package.
    return message.full_name().substr(schema_package.size() + 1);
}

std::string label_name(const pb::FieldDescriptor& field)
{
    // Checked first. Any field that is neither required nor repeated counts as optional.
    if (field.is_required()) return "required";
    return field.is_repeated() ? "repeated" : "optional";
}

namespace {

void visit_with_nested(const pb::Descriptor& message, const std::function<void(const pb::Descriptor&)>& visit)
{
    // Pre-order and depth first: each parent is visited before its nested types.
    visit(message);
    for (int i = 0; i < message.nested_type_count(); ++i) visit_with_nested(*message.nested_type(i), visit);
}

void set_scalar(pb::Message& message, const pb::FieldDescriptor& field)
{
    const pb::Reflection& reflection = *message.GetReflection();
    const bool repeated = field.is_repeated();
    switch (field.cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
        repeated ? reflection.AddInt32(&message, &field, 7) : reflection.SetInt32(&message, &field, 7);
        break;
    case pb::FieldDescriptor::CPPTYPE_INT64:
        repeated ? reflection.AddInt64(&message, &field, 7) : reflection.SetInt64(&message, &field, 7);
        break;
    case pb::FieldDescriptor::CPPTYPE_UINT32:
        repeated ? reflection.AddUInt32(&message, &field, 7) : reflection.SetUInt32(&message, &field, 7);
        break;
    case pb::FieldDescriptor::CPPTYPE_UINT64:
        repeated ? reflection.AddUInt64(&message, &field, 7) : reflection.SetUInt64(&message, &field, 7);
        break;
    case pb::FieldDescriptor::CPPTYPE_BOOL:
        repeated ? reflection.AddBool(&message, &field, true) : reflection.SetBool(&message, &field, true);
        break;
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
        repeated ? reflection.AddFloat(&message, &field, 0.5F) : reflection.SetFloat(&message, &field, 0.5F);
        break;
    case pb::FieldDescriptor::CPPTYPE_STRING:
        repeated ? reflection.AddString(&message, &field, "x") : reflection.SetString(&message, &field, "x");
        break;
    // Double and enum fields land here and are left unset.
    default:
        break;
    }
}

pb::Message& add_or_mutable(pb::Message& message, const pb::FieldDescriptor& field)
{
    const pb::Reflection& reflection = *message.GetReflection();
    // A repeated field gets one new element per call. A singular field's sub-message is created if
    // absent and marked present.
    return field.is_repeated() ? *reflection.AddMessage(&message, &field)
                               : *reflection.MutableMessage(&message, &field);
}

void fill(pb::Message& message, int depth)
{
    const pb::Descriptor& descriptor = *message.GetDescriptor();
    for (int i = 0; i < descriptor.field_count(); ++i) {
        const pb::FieldDescriptor& field = *descriptor.field(i);
        // At depth zero or below, only required fields are set. For example, depth 1 sets every
        // top-level field, while nested messages, filled at depth 0, get only their required ones.
        if (!field.is_required() && depth <= 0) continue;
        if (field.cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
            fill(add_or_mutable(message, field), depth - 1);
        } else {
            set_scalar(message, field);
        }
    }
}

}  // namespace

void for_each_message(const std::function<void(const pb::Descriptor&)>& visit)
{
    // Expects the schema file to be linked into the generated pool.
    const pb::FileDescriptor& file = *schema_file();
    for (int i = 0; i < file.message_type_count(); ++i) visit_with_nested(*file.message_type(i), visit);
}

void fill_required_fields(pb::Message& message)
{
    // Depth 0 keeps non-required fields out at every level, since nested calls go lower still.
    fill(message, 0);
}

void fill_all_fields(pb::Message& message, int depth)
{
    fill(message, depth);
}

}  // namespace cashier_schema_test
