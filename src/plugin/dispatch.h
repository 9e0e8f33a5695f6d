// The named methods a driver offers through its parameter interface.
//
// The host calls a method by handing GetParameter a text such as
// <method><FileNameGet><instkey>K</instkey></FileNameGet></method>; the driver replaces that
// text with <method><FileNameGetresponse>R</FileNameGetresponse></method>, R being the
// method's result. ToDispatch keeps a driver's table of methods and carries out such calls;
// a functor binds one method name to one operation of one driver object.
#ifndef VEKORV_PLUGIN_DISPATCH_H_
#define VEKORV_PLUGIN_DISPATCH_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "plugin/status.h"
#include "vekorv/abi.h"

namespace DcPluginLib {

// One callable method. Call receives the argument text and leaves the result text in its
// place; its answer becomes the caller's status code.
class ToCallFunctorAbstract {
 public:
  virtual ~ToCallFunctorAbstract();
  virtual uint32_t Call(std::string& text) = 0;
};

// Binds an operation of class T to one T object. The object is not owned and must outlive the
// functor (a driver owns the dispatcher that owns its functors).
template <class T>
class ToCallFunctorTemplate : public ToCallFunctorAbstract {
 public:
  using Operation = uint32_t (T::*)(std::string&);

  ToCallFunctorTemplate(T* object, Operation op) : object_(object), op_(op) {}

  // A functor made without object or operation (MakeFunctor never makes one) answers the code
  // of a missing argument and leaves the text alone.
  uint32_t Call(std::string& text) override {
    if (object_ == nullptr || op_ == nullptr) return DataCache::kMissingArgument;
    return (object_->*op_)(text);
  }

 private:
  T* object_;
  Operation op_;
};

// A functor for (object, operation); null when either is missing.
template <class T>
std::unique_ptr<ToCallFunctorAbstract> MakeFunctor(T* object, uint32_t (T::*op)(std::string&)) {
  if (object == nullptr || op == nullptr) return nullptr;
  return std::make_unique<ToCallFunctorTemplate<T>>(object, op);
}

class ToDispatch {
 public:
  ToDispatch() = default;
  virtual ~ToDispatch();
  ToDispatch(const ToDispatch&) = delete;
  ToDispatch& operator=(const ToDispatch&) = delete;

  // Takes the functor under the name (case matters). A null functor is ignored; a name given
  // again has its functor replaced.
  void Register(const std::string& name, std::unique_ptr<ToCallFunctorAbstract> functor);
  // Drops every method registered so far.
  void Clear() { methods_.clear(); }

  // Runs the method of that name on the text. An unknown name answers false and changes
  // nothing; otherwise the method's result becomes the status code and the answer is true.
  // The status may be null.
  bool Call(const std::string& name, std::string& text, DriverStatus* status);

  // Carries out a method call written as a text (see the top of this file). A text without a
  // non-empty top-level "method" element answers false and stays unchanged. Otherwise the
  // method is the least element name inside "method" and its content the argument text; an
  // unknown method answers false, leaving the argument text in `text` and the status code as
  // it was. A known method answers true with the response text in `text`. Nothing is escaped.
  bool Handle(std::string& text, DriverStatus* status);

 private:
  std::map<std::string, std::unique_ptr<ToCallFunctorAbstract>> methods_;
};

}  // namespace DcPluginLib

#endif  // VEKORV_PLUGIN_DISPATCH_H_
