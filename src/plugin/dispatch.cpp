#include "plugin/dispatch.h"

#include <utility>

#include "plugin/status.h"
#include "xml/stream.h"

namespace DcPluginLib {

ToCallFunctorAbstract::~ToCallFunctorAbstract() = default;

ToDispatch::~ToDispatch() = default;

void ToDispatch::Register(const std::string& name, std::unique_ptr<ToCallFunctorAbstract> functor) {
  if (functor == nullptr) return;
  methods_[name] = std::move(functor);
}

bool ToDispatch::Call(const std::string& name, std::string& text, DriverStatus* status) {
  const auto it = methods_.find(name);
  if (it == methods_.end()) return false;
  // A method's unsigned result is the host's signed status code, bit for bit.
  DataCache::SetCode(status, static_cast<int32_t>(it->second->Call(text)));
  return true;
}

bool ToDispatch::Handle(std::string& text, DriverStatus* status) {
  ToXMLStream stream(text);
  const std::string call = stream.GetContent("method");
  if (call.empty()) return false;

  // The method is the first name inside "method"; its content is the argument text.
  stream.Assign(call);
  const std::string name = stream.NextName();
  text = stream.GetContent(name);
  if (!Call(name, text, status)) return false;

  // The method left its result in the text: wrap it as <method><NAMEresponse>R</...></method>.
  stream.Clear();
  stream.Add(name + "response", text, "");
  const std::string response = stream.ToString();
  stream.Clear();
  stream.Add("method", response, "");
  text = stream.ToString();
  return true;
}

}  // namespace DcPluginLib
