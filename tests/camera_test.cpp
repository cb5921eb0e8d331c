// Camera: clamping, the view's axes and the eye position through the inverse view.
#include "camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// Compares w as well, so a row or point whose first three components are right still fails on a
// wrong w. The tolerance is absolute, not scaled to the values.
void expectNear(const Vector& got, const Vector& want, float tol = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
  EXPECT_NEAR(got.w, want.w, tol);
}

}  // namespace

TEST(Camera, StartsInOrbitModeWithIdentityView) {
  const Camera cam;
  EXPECT_EQ(cam.mode, 1);
  EXPECT_EQ(cam.distance, 0);
  // In a 4x4 array the indices 0, 5, 10 and 15 are the diagonal, whether rows or columns are
  // stored first.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(cam.view.m[i], (i % 5 == 0) ? 1.0f : 0.0f);
}

// UpdateView writes the clamped values back into the camera, so the test reads them from its
// fields. The upper limit 1.5707963705f is itself kept, while a pitch beyond it lands one float
// lower, on 1.5707962513f.
TEST(Camera, ClampsPitchAndDistance) {
  struct Case {
    float pitch, distance, wantPitch, wantDistance;
  };
  const Case cases[] = {
      {2.0f, 5.0f, 1.5707962513f, 5.0f},
      {-2.0f, 5.0f, -1.5707962513f, 5.0f},
      {1.5707963705f, 1.0f, 1.5707963705f, 1.0f},  // exactly at the limit: kept
      {0.3f, -3.0f, 0.3f, 1e-7f},
      {0.0f, 0.0f, 0.0f, 1e-7f},
      {0.0f, 1e-7f, 0.0f, 1e-7f},
  };
  for (const Case& c : cases) {
    Camera cam;
    cam.pitch = c.pitch;
    cam.distance = c.distance;
    cam.UpdateView();
    // Exact equality is needed here: the limit and the clamped value are neighbouring floats,
    // which a tolerance of 1e-5 could not tell apart.
    EXPECT_EQ(cam.pitch, c.wantPitch) << "pitch " << c.pitch;
    EXPECT_EQ(cam.distance, c.wantDistance) << "distance " << c.distance;
    for (float v : cam.view.m) EXPECT_TRUE(std::isfinite(v)) << "pitch " << c.pitch;
  }
}

// The eye is the focus plus 4 along +z, (1, 2, 7), and the last column of the view holds its
// negative. The focus then maps to z = 3 - 7 = -4.
TEST(Camera, UnturnedOrbitLooksDownMinusZFromPlusZ) {
  Camera cam;
  cam.focus = Vector(1, 2, 3, 0);
  cam.distance = 4;
  cam.UpdateView();
  expectNear(cam.view.GetRow(0), Vector(1, 0, 0, -1));
  expectNear(cam.view.GetRow(1), Vector(0, 1, 0, -2));
  expectNear(cam.view.GetRow(2), Vector(0, 0, 1, -7));
  expectNear(cam.view.GetRow(3), Vector(0, 0, 0, 1));
  // The focus lies straight ahead of the eye, at the distance.
  expectNear(cam.view * Vector(1, 2, 3, 1), Vector(0, 0, -4, 1));
}

TEST(Camera, InverseViewGivesEyeAndAxes) {
  struct Case {
    int mode;
    float pitch, yaw, distance;
    Vector focus;
  };
  const Case cases[] = {
      {1, 0.0f, 0.0f, 10.0f, Vector(0, 0, 0, 0)},
      {1, 0.4f, 1.2f, 7.5f, Vector(1, -2, 3, 0)},
      {1, -0.9f, -2.5f, 3.0f, Vector(-4, 0.5f, 2, 0)},
      {1, 3.0f, 0.7f, 2.0f, Vector(0, 1, 0, 0)},   // pitch clamped to the pole
      {0, 0.4f, 1.2f, 7.5f, Vector(1, -2, 3, 0)},  // the eye sits at the focus
  };
  for (const Case& c : cases) {
    Camera cam;
    cam.mode = c.mode;
    cam.pitch = c.pitch;
    cam.yaw = c.yaw;
    cam.distance = c.distance;
    cam.focus = c.focus;
    cam.UpdateView();
    // Read back after UpdateView, because the case with pitch 3.0 is clamped and the direction
    // must be built from the value in use.
    const float p = cam.pitch;
    const Vector e(std::cos(p) * std::sin(c.yaw), std::sin(p), std::cos(c.yaw) * std::cos(p), 0);
    Vector eye = c.mode == 1 ? c.focus + c.distance * e : c.focus;
    // The focus and e both have w = 0, but the transformed origin is a point with w = 1.
    eye.w = 1;
    const Matrix inv = cam.InverseView();
    SCOPED_TRACE(testing::Message()
                 << "mode " << c.mode << " pitch " << c.pitch << " yaw " << c.yaw);
    expectNear(inv * Vector(0, 0, 0, 1), eye, 1e-4f);
    // Backward axis is e; right stays horizontal; the three axes are orthonormal.
    expectNear(inv.GetColumn(2), e);
    EXPECT_NEAR(inv.GetColumn(0).y, 0, 1e-6);
    EXPECT_NEAR(Dot(inv.GetColumn(0), inv.GetColumn(1)), 0, 1e-5);
    EXPECT_NEAR(Length(inv.GetColumn(0)), 1, 1e-5);
    EXPECT_NEAR(Length(inv.GetColumn(1)), 1, 1e-5);
    // With a horizontal right axis, the up axis has y = cos(pitch). At the clamped pole this is
    // only about 7.5e-8, yet still positive, because 1.5707962513 lies just below half pi.
    EXPECT_GT(inv.GetColumn(1).y, 0);
  }
}

TEST(CameraFraming, AFramedSphereFillsTheViewWithoutLeavingIt) {
  struct Case {
    float yaw, pitch, aspect, radius;
    Vector centre;
  } cases[] = {
      {0.6f, 0.45f, 800.0f / 600.0f, 12.0f, Vector(0, 5, 0, 0)},
      {-2.0f, 1.2f, 2.0f, 0.7f, Vector(3, -1, 8, 0)},    // wide: the height limits
      {3.0f, -0.3f, 0.5f, 40.0f, Vector(-10, 0, 2, 0)},  // tall: the width limits
  };
  for (const Case& c : cases) {
    Camera cam;
    cam.yaw = c.yaw;
    cam.pitch = c.pitch;
    FrameSphere(cam, c.centre, c.radius, c.aspect);
    SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " aspect " << c.aspect);
    EXPECT_FLOAT_EQ(cam.yaw, c.yaw);  // the camera keeps its direction
    const Matrix clipFromWorld =
        Matrix::Perspective(kViewFieldOfView, c.aspect, 0.1f, 300.0f) * cam.view;
    const Matrix eyeToWorld = cam.InverseView();
    // The sphere's outline, seen from the eye, lies inside the view, and touches near an edge.
    float reach = 0;
    for (int axis = 0; axis < 2; ++axis)
      for (float side : {-1.0f, 1.0f}) {
        Vector p = c.centre + side * c.radius * eyeToWorld.GetColumn(axis);
        p.w = 1;
        Vector clip = clipFromWorld * p;
        const float ndc = (axis == 0 ? clip.x : clip.y) / clip.w;
        EXPECT_LT(std::fabs(ndc), 1.0f);
        reach = std::max(reach, std::fabs(ndc));
      }
    EXPECT_GT(reach, 0.75f);
  }
}

TEST(CameraFraming, DollyShortensTheOrbitThenCarriesTheFocusForward) {
  Camera cam;
  cam.focus = Vector(1, 2, 3, 0);
  cam.distance = 4;
  cam.yaw = 0;  // the eye on +z of the focus, looking along -z
  cam.UpdateView();
  DollyCamera(cam, 1.5f);
  EXPECT_FLOAT_EQ(cam.distance, 2.5f);
  expectNear(cam.focus, Vector(1, 2, 3, 0));
  // 4 more: 2.5 to the focus, then 1.5 past it with the focus.
  DollyCamera(cam, 4);
  expectNear(cam.focus, Vector(1, 2, 1.5f, 0), 1e-5f);
  EXPECT_LT(cam.distance, 1e-6f);
  DollyCamera(cam, -3);  // backwards: the eye backs off the focus
  EXPECT_FLOAT_EQ(cam.distance, 3.0f);
  expectNear(cam.focus, Vector(1, 2, 1.5f, 0), 1e-5f);
}
