// InterfaceManager: the blank interface image it hands to the ObjectManager.
#include "interface_manager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "object_manager.h"
#include "system.h"
#include "texture.h"

namespace {

class InterfaceManagerTest : public testing::Test {
 protected:
  void TearDown() override {
    System::GetInstance().width = 800;
    System::GetInstance().height = 600;
    // The singleton would otherwise keep the image alive and pass it on to later tests.
    ObjectManager::GetInstance().interfaceImage.reset();
  }
};

}  // namespace

TEST_F(InterfaceManagerTest, InitStoresABlankWindowSizeImageNotUploaded) {
  struct Case {
    int width, height;
  };
  // The 3 by 2 case needs 3 * 2 * 4 = 24 bytes. With width 0 the image object must still exist,
  // but its data is empty and the check for zero bytes holds trivially.
  for (const Case c : {Case{800, 600}, Case{3, 2}, Case{0, 600}}) {
    System::GetInstance().width = c.width;
    System::GetInstance().height = c.height;
    InterfaceManager interface;
    interface.Init();
    const auto& image = ObjectManager::GetInstance().interfaceImage;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(image->height, static_cast<uint32_t>(c.height));
    EXPECT_EQ(image->bytesPerPixel, 4u);
    // The value -1 stands for an image that has no GL texture yet.
    EXPECT_EQ(image->glName, -1);
    ASSERT_EQ(image->data.size(), static_cast<size_t>(c.width) * c.height * 4);
    EXPECT_TRUE(
        std::all_of(image->data.begin(), image->data.end(), [](uint8_t b) { return b == 0; }))
        << c.width << "x" << c.height;
  }
}

TEST_F(InterfaceManagerTest, SecondInitReplacesTheImage) {
  InterfaceManager interface;
  interface.Init();
  // The 7 is a marker: it would survive if the second Init kept the old pixels. The size expected
  // below relies on the 800 by 600 window that TearDown restores.
  ObjectManager::GetInstance().interfaceImage->data[0] = 7;
  interface.Init();
  EXPECT_EQ(ObjectManager::GetInstance().interfaceImage->data[0], 0);
  EXPECT_EQ(ObjectManager::GetInstance().interfaceImage->data.size(), 800u * 600u * 4u);
}
