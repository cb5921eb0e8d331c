// meshview: shows a converted .mesh with its .skeleton in the engine's window, skinned and
// animated, steered like the demo's camera. One thread: read and check the files, start the
// modules, run the frame loop until the window closes, shut down in order.
#include <cstdio>
#include <iostream>
#include <string>

#include "animation_manager.h"
#include "build_version.h"
#include "event_manager.h"
#include "graphics.h"
#include "input_manager.h"
#include "interface_manager.h"
#include "meshview_model.h"
#include "meshview_options.h"
#include "meshview_panel.h"
#include "meshview_viewer.h"
#include "program_options.h"
#include "system.h"

int main(int argc, char** argv) {
  EndOnOutOfMemory("meshview");
  const auto options = ParseViewerOptions({argv + 1, argv + argc});
  if (!options) {
    std::cerr << "meshview: " << options.error().text << "\n" << ViewerUsage();
    return 2;
  }
  if (options->help) {
    std::cout << ViewerUsage();
    return 0;
  }
  if (options->version) {
    std::cout << VersionText("meshview") << "\n";
    return 0;
  }

  // A shader folder given on the command line must hold the programs' files: without them
  // the run would draw nothing.
  if (!options->shaderDir.empty()) {
    const std::string missing = Graphics::CheckShaderFiles(options->shaderDir);
    if (!missing.empty()) {
      std::cerr << "meshview: --shaders " << options->shaderDir << ": " << missing << "\n";
      return 1;
    }
  }
  // Every file is read and checked before a window opens: a bad one ends the run in one line.
  auto loaded = LoadViewerModel(options->meshFile, options->skeletonFile);
  if (!loaded) {
    std::cerr << loaded.error().text << "\n";
    return 1;
  }
  ViewerModel model = std::move(*loaded);

  // The renderer takes its screenshot, frame limit and shader folder from the run's options.
  ProgramOptions run;
  run.frames = options->frames;
  run.screenshotFile = options->screenshotFile;
  run.shaderDir = options->shaderDir;
  run.verbose = options->verbose;
  SetRunOptions(run);

  System& system = System::GetInstance();
  system.SetProgramName("meshview");
  system.SetFrameLimit(options->frames);
  EventManager::GetInstance().Init();
  system.Init();
  if (!system.OpenWindow()) return 1;
  Graphics::GetInstance().Init();
  InputManager::GetInstance().Init();
  AnimationManager::GetInstance().Init();
  ModelViewer viewer;
  if (!options->noUi) InterfaceManager::GetInstance().SetPanelContent(MakeViewerPanel(viewer));
  InterfaceManager::GetInstance().Init();

  const Framing framing = FrameBounds(FindMeshBounds(model.mesh));
  if (options->verbose) WriteModelReport(std::cout, model, framing, options->cpuSkin);
  viewer.Start(std::move(model), options->startTime, options->paused, options->verbose,
               options->cpuSkin);

  // The main thread's frame of the engine, without physics and collision: the interface
  // module runs after the pose and before the draw, where an on-screen panel belongs.
  double workSeconds = 0;
  long frames = 0;
  do {
    system.BeginFrame();
    EventManager::GetInstance().Update();
    system.Update();
    InputManager::GetInstance().Update();
    viewer.Update(static_cast<float>(system.frameTime.load()));
    AnimationManager::GetInstance().Update();
    viewer.AfterPose();
    InterfaceManager::GetInstance().Update();
    Graphics::GetInstance().Update();
    const double work = system.GetTime() - system.frameStart;
    workSeconds += work;
    // One thread: no rendezvous to wait at.
    system.RecordThreadFrame(LoopThread::kMain, work, 0);
    ++frames;
    system.EndFrame();
  } while (system.running);

  if (options->verbose) {
    // The title's figure follows the last frames; the mean is the steadier measure.
    char text[120];
    std::snprintf(text, sizeof text, "meshview: mean load %.6f over %ld frames, last title ",
                  frames > 0 ? workSeconds / frames / System::kFramePeriod : 0.0, frames);
    system.Log(text + system.TitleText());
  }
  Graphics::GetInstance().Shutdown();
  InputManager::GetInstance().Shutdown();
  AnimationManager::GetInstance().Shutdown();
  InterfaceManager::GetInstance().Shutdown();
  system.Shutdown();
  EventManager::GetInstance().Shutdown();
  // Work that failed on the way (a dump or a screenshot that could not be written) was
  // reported when it happened; the run went on, but it did not succeed.
  return system.Failed() ? 1 : 0;
}
