/*
 * Tests the binder that turns member functions of a service object into REST methods. The fixture
 * binds five methods of a probe class, registers them on a server backed by a store in a temporary
 * folder, and posts requests through the server's handler. One test reads the parameter list
 * derived from each signature. One checks the JSON answers and what the calls did to the probe
 * object. The others check the custom answer path and the 400 errors for arguments the parameter
 * types refuse.
 */
#include "platform/rest/rest_server.h"
#include "platform/rest/service_binding.h"
#include "platform/store/store_test_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::rest {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::Field;

// Every shape of parameter and result the binder tells apart.
class TProbeService {
public:
  // Unsigned arithmetic wraps modulo 2 to the 32nd: with A 4294967290 and B -5 the sum is
  // 4294967285, the value the answer test expects.
  std::uint32_t Add(std::uint32_t a, std::int32_t b) { return a + static_cast<std::uint32_t>(b); }
  // Outputs come first in the answer, in declared order, then the result.
  bool Split(std::string_view text, std::vector<std::string>& words, std::string& first) {
    words.clear();
    std::string word;
    // The appended blank flushes the last word, so a word at the very end of the text is kept, and
    // runs of blanks give no empty words: " to  be " yields to and be.
    for (const char c : std::string(text) + " ") {
      if (c != ' ') {
        word += c;
      } else if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
    }
    // With no words, first is the empty string and the result false, which is exactly the answer
    // expected for an empty text.
    first = words.empty() ? "" : words.front();
    return !words.empty();
  }
  // A by-value parameter is moved in: the caller's vector is the method's own.
  void Keep(std::vector<std::string> items) { FKept = std::move(items); }
  // Size is a non-const reference, so the binder treats it as an output, and its value reaches the
  // caller only through the JSON answer given for an empty name.
  TServiceCustomAnswer File(const std::string& name, std::int32_t& size) {
    size = static_cast<std::int32_t>(name.size());
    if (name.empty())
      return {}; // empty: the outputs are answered as JSON
    // A filled custom answer replaces the JSON: the test expects this body, content type
    // text/plain and status 201 to be sent as they are.
    return {"text/plain", {}, "file " + name, 201};
  }
  std::string Version() const { return "1.8.0"; }

  std::vector<std::string> FKept;
};

class TServiceBindingTest : public ::testing::Test {
protected:
  TServiceBindingTest() {
    using T = TProbeService;
    // Bind order fixes the method indices the derivation test reads, Add at 0 through Version at
    // 4, and each name list follows the parameter order of its method.
    TServiceInfo info = TServiceBinder("Probe", FService)
                            .Bind<&T::Add>("Add", {"A", "B"})
                            .Bind<&T::Split>("Split", {"Text", "Words", "First"})
                            .Bind<&T::Keep>("Keep", {"Items"})
                            .Bind<&T::File>("File", {"Name", "Size"})
                            .Bind<&T::Version>("Version")
                            .Info();
    // The copy is taken before info is moved into the server, since a moved-from object is left in
    // an unspecified state.
    FInfo = info;
    FServer.RegisterService(std::move(info));
  }

  http::THttpResponse Call(const std::string& target, const std::string& body = {}) {
    http::THttpRequest request{"POST", target, {}, body, "::1"};
    http::THttpResponse response;
    FServer.Handle(request, response);
    return response;
  }

  // Members are built in declaration order: the folder exists before the store names a file in it,
  // and the store before the server that is given it.
  store::testing::TTempFolder FFolder;
  store::TObjectStore FStore{{{"Device", {}}}, FFolder.Path() / "scrivana.json"};
  TRestServer FServer{"scrivana", FStore};
  // Built before the constructor body hands it to the binder; the tests read FKept through this
  // same pointer to see what a bound method did.
  std::shared_ptr<TProbeService> FService = std::make_shared<TProbeService>();
  TServiceInfo FInfo;
};

TEST_F(TServiceBindingTest, DerivesDirectionsAndKindsFromTheSignature) {
  ASSERT_EQ(FInfo.UrlName, "Probe");
  ASSERT_EQ(FInfo.Methods.size(), 5u);
  const auto param = [](std::string name, TParamDirection direction, TValueKind kind) {
    return ::testing::AllOf(Field(&TParamInfo::Name, name),
                            Field(&TParamInfo::Direction, direction),
                            Field(&TParamInfo::Kind, kind));
  };
  using enum TParamDirection;
  // Unsigned 32-bit maps to Cardinal and signed to Integer. Non-const references become outputs of
  // kind Any whatever their type, and a by-value vector of strings becomes an input Array.
  EXPECT_THAT(FInfo.Methods[0].Params, ElementsAre(param("A", In, TValueKind::Cardinal),
                                                   param("B", In, TValueKind::Integer)));
  EXPECT_THAT(FInfo.Methods[1].Params,
              ElementsAre(param("Text", In, TValueKind::Text), param("Words", Out, TValueKind::Any),
                          param("First", Out, TValueKind::Any)));
  EXPECT_THAT(FInfo.Methods[2].Params, ElementsAre(param("Items", In, TValueKind::Array)));
  EXPECT_THAT(FInfo.Methods[3].Params, ElementsAre(param("Name", In, TValueKind::Text),
                                                   param("Size", Out, TValueKind::Any)));
  EXPECT_TRUE(FInfo.Methods[4].Params.empty());
}

TEST_F(TServiceBindingTest, AnswersOutputsThenTheResult) {
  struct TCase {
    std::string target;
    std::string body;
    std::string answer;
  };
  // The query case names b and A in another case and order than the declared A and B, yet 3 plus 2
  // is expected. The empty-name File case answers only the output size 0, with no result after it.
  const TCase cases[] = {
      {"/scrivana/Probe.Add", "[4294967290,-5]", R"({"result":[4294967285]})"},
      {"/scrivana/Probe.Add?b=2&A=3", "", R"({"result":[5]})"},
      {"/scrivana/Probe.Split", R"([" to  be "])", R"({"result":[["to","be"],"to",true]})"},
      {"/scrivana/Probe.Split", R"([""])", R"({"result":[[],"",false]})"},
      {"/scrivana/Probe.Keep", R"([["a","b"]])", R"({"result":[]})"},
      {"/scrivana/Probe.File", R"([""])", R"({"result":[0]})"},
      {"/scrivana/Probe.Version", "", R"({"result":["1.8.0"]})"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    const http::THttpResponse response = Call(c.target, c.body);
    EXPECT_EQ(response.Status, 200u);
    EXPECT_EQ(response.Body, c.answer);
  }
  // Keep received the posted array, so its by-value parameter arrived as the two strings.
  EXPECT_THAT(FService->FKept, ElementsAre("a", "b"));
}

TEST_F(TServiceBindingTest, SendsACustomAnswerAsItStands) {
  const http::THttpResponse response = Call("/scrivana/Probe.File", R"(["a.txt"])");
  EXPECT_EQ(response.Status, 201u);
  EXPECT_EQ(response.ContentType, "text/plain");
  EXPECT_EQ(response.Body, "file a.txt");
}

TEST_F(TServiceBindingTest, RefusesArgumentsTheParameterTypesDoNotTake) {
  struct TCase {
    std::string target;
    std::string body;
    std::string text;
  };
  // 2147483648 is one above the largest signed 32-bit value, and -1 is below every unsigned one.
  // Argument numbers count from 1 and name the parameter.
  const TCase cases[] = {
      {"/scrivana/Probe.Add", "[-1,0]", "Argument 1 (A) must be a 32-bit unsigned integer"},
      {"/scrivana/Probe.Add", "[1,2147483648]", "Argument 2 (B) must be a 32-bit integer"},
      {"/scrivana/Probe.Split", "[1]", "Argument 1 (Text) must be a string"},
      {"/scrivana/Probe.Keep", R"([["a",1]])", "Items: every item must be a string"},
      // Outputs are not arguments: a value given for one is one argument too many.
      {"/scrivana/Probe.File", R"(["a",1])", "Expected 1 argument, got 2"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    const http::THttpResponse response = Call(c.target, c.body);
    EXPECT_EQ(response.Status, 400u);
    EXPECT_EQ(response.Body, ErrorBody(400, c.text));
  }
  // Only the Keep case could have filled FKept, and its second item is not a string.
  EXPECT_TRUE(FService->FKept.empty()) << "a refused call reaches no method";
}

} // namespace
} // namespace scrivana::rest
