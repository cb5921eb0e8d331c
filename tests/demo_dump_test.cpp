// The state dump: one JSON line per object, sorted by name, with exact numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <vector>

#include "object_manager.h"
#include "rigid_body.h"
#include "scene_dump.h"
#include "test_support.h"

// Each test fills the ObjectManager singleton through add, dumps it to text and compares whole
// lines or fragments. The singleton outlives a test, so its objects are cleared both before and
// after.
class SceneDumpTest : public ::testing::Test {
 protected:
  void SetUp() override { ObjectManager::GetInstance().objects.clear(); }
  void TearDown() override { ObjectManager::GetInstance().objects.clear(); }

  // Without a body the object gets no PhysicsComp, and its dumped line ends after the orientation,
  // with no velocity fields.
  static void add(const std::string& name, const Vector& position, const Quaternion& q,
                  const PhysicsComp* body = nullptr) {
    GameObject obj;
    obj.name = name;
    obj.position = position;
    obj.orientation = q;
    if (body) obj.AttachComponent(*body);
    ObjectManager::GetInstance().AddObject(obj);
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

TEST_F(SceneDumpTest, OneLinePerObjectSortedByName) {
  PhysicsComp body;
  body.linearVelocity = Vector(0.5f, -1, 2);
  body.angularVelocity = Vector(0, 0.25f, -4);
  add("obj2", Vector(1, -2.5f, 0.125f), Quaternion(), &body);
  add("GROUND_PLANE", Vector(0, -5, 0), Quaternion());
  // Names sort as text, not by number: "obj10" comes before "obj2" because '1' < '2', and the
  // capital G precedes both. The insertion order differs, so the dump can't pass by keeping it.
  add("obj10", Vector(), Quaternion(0.5f, Vector(-0.5f, 0.5f, 0.5f)));

  const std::vector<std::string> out = lines(DumpScene(ObjectManager::GetInstance()));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], R"({"name":"GROUND_PLANE","position":[0,-5,0],"orientation":[1,0,0,0]})");
  EXPECT_EQ(out[1], R"({"name":"obj10","position":[0,0,0],"orientation":[0.5,-0.5,0.5,0.5]})");
  EXPECT_EQ(out[2], R"({"name":"obj2","position":[1,-2.5,0.125],"orientation":[1,0,0,0],)"
                    R"("linearVelocity":[0.5,-1,2],"angularVelocity":[0,0.25,-4]})");
}

TEST_F(SceneDumpTest, NumbersReadBackToTheSameFloat) {
  // Values that short formatting would lose: six significant digits would turn -3.0000002 into -3,
  // a different float.
  const float values[] = {0.1f, 1.2345678f, -3.0000002f, 123456.79f, 1e-7f, -2.5e12f};
  for (const float v : values) {
    SCOPED_TRACE(v);
    SetUp();
    add("o", Vector(v, 0, 0), Quaternion());
    const std::string line = lines(DumpScene(ObjectManager::GetInstance())).at(0);
    // 12 is the length of the searched key with its quotes, colon and bracket; strtof then stops
    // at the comma after x.
    const auto start = line.find("\"position\":[") + 12;
    EXPECT_EQ(std::strtof(line.c_str() + start, nullptr), v) << line;
  }
}

TEST_F(SceneDumpTest, NonFiniteNumbersAndOddNamesStayValidJson) {
  PhysicsComp body;
  body.linearVelocity =
      Vector(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0);
  add("say \"hi\"\\\n", Vector(), Quaternion(), &body);
  const std::string line = lines(DumpScene(ObjectManager::GetInstance())).at(0);
  // rfind from position 0 can match only at the start of the line. The newline must be escaped, or
  // it would split the object over two lines.
  EXPECT_EQ(line.rfind(R"({"name":"say \"hi\"\\\u000a",)", 0), 0u) << line;
  // JSON has no literal for NaN or infinity, so both become null.
  EXPECT_NE(line.find(R"("linearVelocity":[null,null,0])"), std::string::npos) << line;
}

TEST_F(SceneDumpTest, UnwritableFileIsReportedInOnePlainLine) {
  CapturedLog log;
  add("o", Vector(), Quaternion());
  std::string error;
  EXPECT_FALSE(WriteSceneDump(ObjectManager::GetInstance(), "/nonexistent-dir/dump.jsonl", &error));
  EXPECT_EQ(error, "cannot write /nonexistent-dir/dump.jsonl: No such file or directory");
  EXPECT_EQ(log.Text(), error + "\n") << "the user's message carries no source location";
  EXPECT_TRUE(System::GetInstance().Failed());
}
