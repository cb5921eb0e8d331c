// Assembly of one Mesh and one Skeleton from a parsed .x file: bone ids, bones, tracks.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "dotx_parser.h"
#include "engine_report.h"
#include "system.h"

namespace {

// The id of each name: the first bone info of that name, as the infos are listed.
using BoneIdsByName = std::unordered_map<std::string, int32_t>;

void assignBoneIds(DotXFrame& frame, std::vector<BoneInfo>& boneInfos, BoneIdsByName& ids) {
  const auto found = ids.find(frame.name);
  if (found != ids.end()) {
    frame.boneID = found->second;
  } else {
    BoneInfo& info = boneInfos.emplace_back();
    info.name = frame.name;
    info.id = static_cast<int32_t>(boneInfos.size() - 1);
    frame.boneID = info.id;
    ids.emplace(info.name, info.id);
  }
  for (auto& [name, child] : frame.children) assignBoneIds(child, boneInfos, ids);
}

}  // namespace

void assignBoneIds(DotXFrame& frame, std::vector<BoneInfo>& boneInfos) {
  BoneIdsByName ids;
  for (const BoneInfo& info : boneInfos) ids.emplace(info.name, info.id);
  assignBoneIds(frame, boneInfos, ids);
}

namespace {

// Builds the bone of the frame and of its subtree. A frame whose bone was already built (a
// name used twice in the tree shares one id) is reported and left out, so that the children
// lists stay a tree and no bone becomes its own ancestor.
bool buildBoneOnce(Skeleton& skeleton, const DotXFrame& frame,
                   const std::vector<BoneInfo>& boneInfos, const TrackTiming& timing,
                   std::vector<char>& built, uint32_t& boneId) {
  System& system = System::GetInstance();
  const auto id = static_cast<uint32_t>(frame.boneID);
  if (frame.boneID < 0 || id >= skeleton.bones.size() || built[id]) {
    system.Warning(RuleMessage(
        __FILE__, __LINE__, "bone frame name used twice in the tree; the later frame is left out"));
    system.Log(DebugLine("frame.name", frame.name));
    return false;
  }
  built[id] = 1;
  boneId = id;

  Bone& bone = skeleton.bones[id];
  bone.id = id;
  bone.name = frame.name;
  bone.setOffsetMatrix(boneInfos[id].offsetMatrix);

  AnimTrack& track = skeleton.boneAnimTracks[id];
  track.keyFrames = frame.animKeys;
  std::stable_sort(track.keyFrames.begin(), track.keyFrames.end(),
                   [](const AnimKey& a, const AnimKey& b) { return a.time < b.time; });
  for (AnimKey& key : track.keyFrames) key.time *= timing.secondsPerTick;
  if (track.keyFrames.size() >= 2) {
    // The loop ends where the last key stands; playback blends from the last remaining key
    // back into the first.
    track.duration = track.keyFrames.back().time;
    track.keyFrames.pop_back();
  } else {
    track.duration = 0;
  }
  if (timing.log) {
    for (const AnimKey& key : track.keyFrames) {
      system.Log(DebugLine("skeleton.boneAnimTracks[boneID].keyFrames[i].time", key.time));
      system.Log(DebugLine("skeleton.boneAnimTracks[boneID].keyFrames[i].trans", key.trans));
      system.Log(DebugLine("skeleton.boneAnimTracks[boneID].keyFrames[i].rot", key.rot));
    }
    system.Log(DebugLine("frame.name", frame.name));
    system.Log(DebugLine("skeleton.boneAnimTracks[boneID].duration", track.duration));
    system.Log(
        DebugLine("skeleton.boneAnimTracks[boneID].keyFrames.size()", track.keyFrames.size()));
  }

  for (const auto& [name, child] : frame.children) {
    uint32_t childId = 0;
    if (buildBoneOnce(skeleton, child, boneInfos, timing, built, childId))
      skeleton.bones[id].children.push_back(childId);
  }
  return true;
}

}  // namespace

uint32_t buildBone(Skeleton& skeleton, const DotXFrame& frame,
                   const std::vector<BoneInfo>& boneInfos, const TrackTiming& timing) {
  std::vector<char> built(skeleton.bones.size(), 0);
  uint32_t id = 0;
  buildBoneOnce(skeleton, frame, boneInfos, timing, built, id);
  return id;
}

void buildSkeleton(Skeleton& skeleton, const DotXFrame& root,
                   const std::vector<BoneInfo>& boneInfos, const TrackTiming& timing) {
  skeleton.bones.assign(boneInfos.size(), Bone());
  skeleton.boneAnimTracks.assign(boneInfos.size(), AnimTrack());
  skeleton.rootBone = buildBone(skeleton, root, boneInfos, timing);
}

DotXModel convertDotXTokens(const TokenList& tokens, const std::string& meshFrame,
                            const std::string& rootFrame, const std::string& animSet,
                            const TrackTiming& timing) {
  DotXFile file = parseDotX(tokens);
  // Missing frames are created empty; both lookups come first, because a creation may move
  // the entries that earlier references point at.
  file.frameList[meshFrame];
  DotXFrame& rootFrameRef = file.frameList[rootFrame];
  DotXFrame& meshFrameRef = file.frameList[meshFrame];
  attachAnimation(rootFrameRef, file.animationSetList[animSet]);
  DotXModel model;
  model.weightedBones = meshFrameRef.boneInfos.size();
  assignBoneIds(rootFrameRef, meshFrameRef.boneInfos);
  buildSkeleton(model.skeleton, rootFrameRef, meshFrameRef.boneInfos, timing);
  // The parsed file ends here, so its mesh is moved rather than copied.
  model.mesh = std::move(meshFrameRef.mesh);
  model.mesh.normalizeSkinWeights();
  model.exporterLayout = true;
  return model;
}

DotXModel convertDotX(std::string_view text, const std::string& meshFrame,
                      const std::string& rootFrame, const std::string& animSet) {
  return convertDotXTokens(tokenizeFile(text), meshFrame, rootFrame, animSet, TrackTiming());
}

DotXModel loadDotX(const std::string& path, const std::string& meshFrame,
                   const std::string& rootFrame, const std::string& animSet) {
  const TextFile file(path);
  DotXModel model = convertDotX(file.text(), meshFrame, rootFrame, animSet);
  model.inputOpened = file.opened();
  return model;
}
