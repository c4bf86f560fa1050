#pragma once

// Reaches the console's message schema the way the console does: by name
// through the runtime's generated pool and factory, never through a
// generated class.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace cashier_schema_test {

inline constexpr std::string_view schema_file_name = "cashier_ui.proto";
inline constexpr std::string_view schema_package = "jf_msg.cashier_ui_msg";

const google::protobuf::FileDescriptor* schema_file();

// `name` is relative to the package, as "GetSysCfgRsp.ActivateConfig".
const google::protobuf::Descriptor* find_message(std::string_view name);
std::unique_ptr<google::protobuf::Message> new_message(std::string_view name);

// A message type's name relative to the package.
std::string relative_name(const google::protobuf::Descriptor& message);

// "required", "optional" or "repeated".
std::string label_name(const google::protobuf::FieldDescriptor& field);

// Every message of the file in declaration order, each parent before its
// nested messages.
void for_each_message(const std::function<void(const google::protobuf::Descriptor&)>& visit);

// Sets every required field, recursively, so the message is initialised.
void fill_required_fields(google::protobuf::Message& message);

// Sets every field (one element for repeated ones) down to `depth` levels of
// message-typed fields, then the required ones below.
void fill_all_fields(google::protobuf::Message& message, int depth);

}  // namespace cashier_schema_test
