// Helpers of the file-system driver's whole-system tests: a driver with roots, and short forms
// of the requests a host makes on its instances.
#ifndef VEKORV_TESTS_FSDRIVER_FIXTURE_H_
#define VEKORV_TESTS_FSDRIVER_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/client.h"
#include "tests/host_fixture.h"

namespace vekhost {

class FsDriverTest : public HostFixture {
 protected:
  void Set(const std::string& parameter) {
    Result r = client().SetParameter(parameter);
    ASSERT_EQ(r.code, 0) << r.message;
  }
  std::vector<Reference> Roots(const std::string& entity, int32_t skip = 0, int32_t max = 100,
                               int32_t* skipped = nullptr, Result* result = nullptr) {
    std::vector<Reference> refs;
    Result r = client().GetInstances(entity, skip, max, &refs, skipped);
    if (result) *result = r;
    return refs;
  }
  Reference Root(const std::string& entity, int32_t index) {
    std::vector<Reference> refs = Roots(entity, index, 1);
    return refs.empty() ? Reference() : std::move(refs[0]);
  }
  int32_t Count(const Reference& r, const std::string& attribute, Result* result = nullptr) {
    int32_t count = -1;
    Result res = client().CountValues(r, attribute, &count);
    if (result) *result = res;
    return count;
  }
  Values Get(const Reference& r, const std::string& attribute, int32_t start = 1,
             int32_t requested = 1, Result* result = nullptr) {
    Values v;
    Result res = client().GetValues(r, attribute, start, requested, &v);
    if (result) *result = res;
    return v;
  }
  // The one string of a string attribute ("<none>" when there is none).
  std::string Text(const Reference& r, const std::string& attribute) {
    Values v = Get(r, attribute);
    return v.strings.size() == 1 ? v.strings[0] : "<none>";
  }
  // All children or files of an instance.
  std::vector<Reference> Below(const Reference& r, const std::string& relation) {
    Values v = Get(r, relation, 1, 100000);
    return std::move(v.references);
  }
  static std::vector<std::string> Names(const std::vector<Reference>& refs) {
    std::vector<std::string> names;
    for (const Reference& r : refs) names.push_back(r.name());
    return names;
  }
  // A method call through IndGetParameter; the text the host gets back.
  std::string Call(const std::string& method, const std::string& argument = "") {
    std::string text = "<method><" + method + ">" + argument + "</" + method + "></method>";
    Result r = client().GetParameter(&text);
    EXPECT_EQ(r.code, 0) << method;
    return text;
  }
  std::string Response(const std::string& method, const std::string& result) {
    return "<method><" + method + "response>" + result + "</" + method + "response></method>";
  }
};

}  // namespace vekhost

#endif  // VEKORV_TESTS_FSDRIVER_FIXTURE_H_
