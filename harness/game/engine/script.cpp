// Functions and dispatch: declaring functions with their parameter layouts,
// ProcessEvent, the script interpreter (ProcessInternal and
// ProcessLocalScriptFunction) and the native thunk.
//
// The path of a call is the engine's own: ProcessEvent (vtable slot 68, the
// code at its fixed offset) calls the function's Func; a native function's
// Func is the native thunk, a script function's is ProcessInternal, which
// runs the body through ProcessLocalScriptFunction with the same frame. A
// script body calls other script functions directly through
// ProcessLocalScriptFunction (a new frame) and native functions and events
// through ProcessEvent. Every one of these internal calls goes through the
// code at the fixed offsets or the vtable, never straight to the C++ bodies,
// so that a detour placed there sees each of them.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "standin/internal.h"

namespace standin {
namespace {

// Process-wide dispatch state shared by ProcessEventImpl, NativeThunk and the recording calls. The
// counter and the flag are atomics, so any thread can use them without taking the lock.
struct DispatchState {
  // Counts every entry into ProcessEventImpl on all threads, including calls that return at once
  // for a null object or function. It is added to with relaxed ordering.
  std::atomic<std::uint64_t> processEventCalls{0};
  // When set, NativeThunk stores each native call before running its body. It is read with relaxed
  // ordering, so a call already in flight when the flag flips may or may not be recorded.
  std::atomic<bool> recording{false};
  std::mutex recordLock;  // guards records; any thread, held only to copy a record in or out
  // Holds one record per function: a later call of the same function overwrites the earlier
  // record.
  std::unordered_map<const UFunction*, CallRecord> records;
};
// Created on first use and never destroyed, so calls made late in process exit still find a live
// object.
DispatchState& State() {
  static DispatchState* state = new DispatchState();
  return *state;
}
// Per-thread count of ProcessEventImpl entries, returned by ProcessEventCallsOnThisThread.
thread_local std::uint64_t t_processEventCalls = 0;

// Rounds value up to a multiple of align, for example 13 with align 8 gives (13+7)/8*8 = 16. align
// must not be zero, and the result is narrowed to 16 bits.
std::uint16_t AlignUp(std::uint32_t value, std::uint32_t align) {
  return static_cast<std::uint16_t>((value + align - 1) / align * align);
}

UFunction* NewFunction(UClass* cls, const std::wstring& name, std::vector<ParamSpec>& params, std::uint32_t flags,
                       std::uint32_t localsBytes) {
  // Declaring on a null class ends the process through Fatal instead of returning null.
  if (!cls) detail::Fatal("function declared on a missing class");
  auto* fn = static_cast<UFunction*>(NewObject(detail::Core().function, cls, name));
  auto info = std::make_unique<detail::FunctionInfo>();
  std::uint32_t offset = 0, maxAlign = 1;
  // 0xFFFF means "no return value"; every dispatch path tests for it before forming a result
  // pointer.
  fn->returnValueOffset = 0xFFFF;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ParamSpec& p = params[i];
    // Only the last spec may carry the return flag; any earlier one is fatal.
    if ((p.flags & kParmReturn) && i + 1 != params.size()) detail::Fatal("the return value must be the last parameter");
    // Each parameter starts at its own alignment, in declaration order. Example: a bool (size 1,
    // align 1) then a float (size 4, align 4) puts the bool at 0, rounds offset 1 up to 4 for the
    // float, and ends at 8.
    offset = AlignUp(offset, p.align);
    info->params.push_back({p.name, static_cast<std::uint16_t>(offset), p.size, p.flags});
    if (p.flags & kParmReturn) fn->returnValueOffset = static_cast<std::uint16_t>(offset);
    offset += p.size;
    maxAlign = std::max<std::uint32_t>(maxAlign, p.align);
  }
  // The block is rounded to the largest parameter alignment; with no parameters it stays 0 and
  // maxAlign stays 1.
  fn->parmsSize = AlignUp(offset, maxAlign);
  fn->numParms = static_cast<std::uint8_t>(params.size());
  // Locals beyond the parameters make ProcessEvent give the call a block of its own.
  fn->propertiesSize = localsBytes ? AlignUp(fn->parmsSize + localsBytes, 16) : fn->parmsSize;
  fn->minAlignment = static_cast<std::int32_t>(maxAlign);
  fn->functionFlags = flags;
  fn->chainDepth = 0;
  // baseChain is a one-slot engine allocation whose single entry points back at the field itself,
  // with chainDepth 0.
  fn->baseChain = static_cast<void**>(detail::EngineAlloc(sizeof(void*)));
  fn->baseChain[0] = &fn->baseChain;
  // The parent version is found by name on the parent class chain at declaration time. A
  // CallParent step reaches it only if the parent's function was declared before this one.
  fn->super = cls->super ? FunctionNamed(static_cast<UClass*>(cls->super), name) : nullptr;
  // Parameters are properties: children of the function, as fields of a class are.
  for (auto it = params.rbegin(); it != params.rend(); ++it) {
    auto* property = static_cast<UField*>(NewObject(detail::Core().property, fn, it->name, {.findable = false}));
    property->next = fn->children;
    fn->children = property;
  }
  // Prepending means the newest function on a class comes first, so OwnFunction finds a redeclared
  // name's latest version.
  fn->next = cls->children;
  cls->children = fn;
  // The parameter table lives in the function's extra data, where Call::ParamOffset and the script
  // runner read it through detail::Info.
  detail::Extra(fn).functionInfo = std::move(info);
  return fn;
}

// Runs a script body step by step against the frame it was handed. `here` gives every callback the
// context object, the running function, its locals and the caller's frame.
void RunScript(UObject* context, FFrame* stack) {
  const Script& script = detail::Info(stack->node).script;
  ScriptFrame here{context, stack->node, stack->locals, stack};
  // Resolved once per run. Nested script calls go through the code at this fixed offset rather
  // than the C++ body, so a detour placed there sees them.
  auto plsf = AtRva<void(UObject*, FFrame*, void*)>(rva::kProcessLocalScriptFunction);
  for (const ScriptStep& step : script) {
    // A step whose condition returns false is skipped whole, including its args and results
    // callbacks.
    if (step.when && !step.when(here)) continue;
    switch (step.kind) {
      case ScriptStep::Kind::Code:
        step.code(here);
        break;
      case ScriptStep::Kind::CallScript:
      case ScriptStep::Kind::CallParent: {
        // CallParent takes the super stored on the running function. CallScript looks the name up
        // from the object's own class upward, so a subclass override wins.
        UFunction* callee = step.kind == ScriptStep::Kind::CallParent
                                ? static_cast<UFunction*>(stack->node->super)
                                : FunctionNamed(context->cls, step.function);
        // A callee that cannot be found turns the step into a no-op.
        if (!callee) break;
        // The block has the callee's full propertiesSize plus 16 bytes, zero-filled by the vector.
        // The args callback writes parameters straight into it.
        std::vector<std::uint8_t> locals(static_cast<std::size_t>(callee->propertiesSize) + 16);
        if (step.args) step.args(here, locals.data());
        FFrame frame{};
        frame.node = callee;
        frame.object = context;
        frame.code = &detail::Info(callee).script;
        frame.locals = locals.data();
        frame.previousFrame = stack;
        // result points into the same block, so the results callback can read the return value at
        // returnValueOffset.
        void* result = callee->returnValueOffset != 0xFFFF ? locals.data() + callee->returnValueOffset : nullptr;
        // Natives go through their func (the native thunk) with this frame. Script callees go
        // through ProcessLocalScriptFunction, so nothing is copied the way ProcessEventImpl
        // copies.
        if (callee->functionFlags & kFuncNative) callee->func(context, &frame, result);
        else plsf(context, &frame, result);
        if (step.results) step.results(here, locals.data());
        break;
      }
      // Events go through ProcessEvent on the target, so whatever sits in the target's vtable slot
      // handles the call, along with its locals copying.
      case ScriptStep::Kind::CallEvent: {
        UObject* target = step.target ? step.target(here) : context;
        // A null target, or no function of that name on its class chain, skips the step.
        UFunction* callee = target ? FunctionNamed(target->cls, step.function) : nullptr;
        if (!callee) break;
        // Only parmsSize + 16 bytes are given, because ProcessEventImpl allocates its own block
        // when the function has locals.
        std::vector<std::uint8_t> params(static_cast<std::size_t>(callee->parmsSize) + 16);
        if (step.args) step.args(here, params.data());
        ProcessEvent(target, callee, params.data());
        if (step.results) step.results(here, params.data());
        break;
      }
    }
  }
}

}  // namespace

std::uint16_t Call::ParamOffset(const UFunction* function, int index) {
  // vector::at throws std::out_of_range for an index outside the declared parameters.
  return detail::Info(function).params.at(static_cast<std::size_t>(index)).offset;
}

UFunction* DefineNative(UClass* cls, const std::wstring& name, std::vector<ParamSpec> params, Native body,
                        std::uint32_t extraFlags) {
  // Natives always get the native and public flags added and no locals, so ProcessEvent never
  // copies their parameters.
  UFunction* fn = NewFunction(cls, name, params, kFuncNative | kFuncPublic | extraFlags, 0);
  detail::Info(fn).native = std::move(body);
  // With func set to the thunk, every dispatch path reaches the stored body through NativeThunk.
  fn->func = &detail::NativeThunk;
  return fn;
}

UFunction* DefineScript(UClass* cls, const std::wstring& name, std::vector<ParamSpec> params, Script body,
                        std::uint32_t localsBytes, std::uint32_t extraFlags) {
  // Nonzero localsBytes make propertiesSize exceed parmsSize, which makes ProcessEventImpl run the
  // call in a private block.
  UFunction* fn = NewFunction(cls, name, params, kFuncPublic | extraFlags, localsBytes);
  detail::Info(fn).script = std::move(body);
  fn->func = detail::ProcessInternalEntry();
  return fn;
}

// Searches only the class's own children, and counts only objects whose class is exactly the core
// function class. Parameter properties and other fields are passed over. A null class gives null.
UFunction* OwnFunction(const UClass* cls, std::wstring_view name) {
  if (!cls) return nullptr;
  for (UField* f = cls->children; f; f = f->next)
    if (f->cls == detail::Core().function && NameText(f->name) == name) return static_cast<UFunction*>(f);
  return nullptr;
}

// Walks from the given class through each super. The first match from the most derived class wins,
// and a null class returns null because the loop never runs.
UFunction* FunctionNamed(const UClass* cls, std::wstring_view name) {
  for (const UStruct* c = cls; c; c = c->super)
    if (UFunction* fn = OwnFunction(static_cast<const UClass*>(c), name)) return fn;
  return nullptr;
}

std::uint16_t ParmsSize(const UFunction* function) { return function->parmsSize; }

ScriptStep Code(std::function<void(ScriptFrame&)> code) {
  // Each builder fills one step kind and leaves the other callbacks empty; the script runner
  // treats an empty when, args, results or target as absent.
  ScriptStep step;
  step.kind = ScriptStep::Kind::Code;
  step.code = std::move(code);
  return step;
}
ScriptStep CallScript(std::wstring function, ScriptArgs args, ScriptArgs results) {
  ScriptStep step;
  step.kind = ScriptStep::Kind::CallScript;
  step.function = std::move(function);
  step.args = std::move(args);
  step.results = std::move(results);
  return step;
}
ScriptStep CallParent(ScriptArgs args, ScriptArgs results) {
  // There is no function name: the script runner calls the super of the function that is running.
  ScriptStep step;
  step.kind = ScriptStep::Kind::CallParent;
  step.args = std::move(args);
  step.results = std::move(results);
  return step;
}
ScriptStep When(std::function<bool(ScriptFrame&)> condition, ScriptStep step) {
  // Replaces any condition the step already had instead of combining with it.
  step.when = std::move(condition);
  return step;
}
ScriptStep CallEvent(std::wstring function, std::function<UObject*(ScriptFrame&)> target, ScriptArgs args,
                     ScriptArgs results) {
  ScriptStep step;
  // An empty target callback sends the event to the script's own context object.
  step.kind = ScriptStep::Kind::CallEvent;
  step.function = std::move(function);
  step.target = std::move(target);
  step.args = std::move(args);
  step.results = std::move(results);
  return step;
}

// ---------------------------------------------------------------- dispatch

void ProcessEvent(UObject* self, UFunction* function, void* params) {
  // Dispatches through the object's vtable slot, so ProcessEventImpl, ActorProcessEventImpl or
  // whatever else is installed there handles the call. self must not be null here.
  auto entry = reinterpret_cast<ProcessEventFn>(self->vtable[kProcessEventSlot]);
  entry(self, function, params);
}

bool CallByName(UObject* self, std::wstring_view function, void* params) {
  // Returns false for a null object or a name missing from its class chain. params must hold at
  // least the function's parmsSize bytes.
  UFunction* fn = self ? FunctionNamed(self->cls, function) : nullptr;
  if (!fn) return false;
  ProcessEvent(self, fn, params);
  return true;
}

std::uint64_t ProcessEventCalls() { return State().processEventCalls.load(); }
std::uint64_t ProcessEventCallsOnThisThread() { return t_processEventCalls; }

void detail::ProcessEventImpl(UObject* self, UFunction* function, void* params) {
  // Counting comes before the null checks, so rejected calls are counted too.
  State().processEventCalls.fetch_add(1, std::memory_order_relaxed);
  ++t_processEventCalls;
  if (!self || !function) return;
  // Script functions get a locals block of their own (parameters copied in and
  // back out); a missing block reads as zeros.
  std::uint8_t zeros[256] = {};
  std::vector<std::uint8_t> copy;
  auto* block = params ? static_cast<std::uint8_t*>(params) : zeros;
  // A private block is used when the function has locals beyond its parameters, or when no block
  // was passed and the parameters exceed 256 bytes. Example: parmsSize 8 and propertiesSize 32
  // give a 48-byte zeroed copy whose first 8 bytes come from params.
  bool ownLocals = function->propertiesSize > function->parmsSize || (!params && function->parmsSize > sizeof zeros);
  std::uint8_t* locals = block;
  if (ownLocals) {
    copy.assign(static_cast<std::size_t>(function->propertiesSize) + 16, 0);
    if (params) std::memcpy(copy.data(), params, function->parmsSize);
    locals = copy.data();
  }
  // previousFrame stays null, making this the outermost frame of the call.
  FFrame frame{};
  frame.node = function;
  frame.object = self;
  frame.code = &detail::Info(function).script;
  frame.locals = locals;
  // The result points into locals, so a return value written to the private copy reaches the
  // caller through the copy-back below.
  void* result = function->returnValueOffset != 0xFFFF ? locals + function->returnValueOffset : nullptr;
  function->func(self, &frame, result);
  // Only parmsSize bytes go back, so script locals are dropped. With no caller block, nothing is
  // copied back.
  if (ownLocals && params) std::memcpy(params, copy.data(), function->parmsSize);
}

void detail::ActorProcessEventImpl(UObject* self, UFunction* function, void* params) {
  // Forwards to the ProcessEvent entry of the base object vtable, so actor calls end in the same
  // dispatch, still through a vtable entry.
  reinterpret_cast<ProcessEventFn>(detail::ObjectVTable()[kProcessEventSlot])(self, function, params);
}

void detail::ProcessInternalImpl(UObject* context, FFrame* stack, void* result) {
  if (!stack || !stack->node) return;
  // Hands the unchanged frame and result to the code at ProcessLocalScriptFunction's fixed offset.
  AtRva<void(UObject*, FFrame*, void*)>(rva::kProcessLocalScriptFunction)(context, stack, result);
}

void detail::ProcessLocalScriptFunctionImpl(UObject* context, FFrame* stack, void* result) {
  // Runs nothing for a function without FunctionInfo, which is any function not made by
  // NewFunction.
  if (!stack || !stack->node || !Extra(stack->node).functionInfo) return;
  RunScript(context, stack);
}

// The body reads and writes parameters and the return value through stack->locals via Call; the
// result pointer is not used here.
void detail::NativeThunk(UObject* context, FFrame* stack, void* result) {
  UFunction* fn = stack->node;
  FunctionInfo& info = Info(fn);
  DispatchState& s = State();
  // The snapshot is taken before the body runs, so it holds the inputs and the function's flags as
  // they are during the call.
  if (s.recording.load(std::memory_order_relaxed)) {
    CallRecord record;
    record.self = context;
    record.params.assign(stack->locals, stack->locals + fn->parmsSize);
    record.flagsDuringCall = fn->functionFlags;
    record.thread = GetCurrentThreadId();
    // The lock is taken only after the record is built, just for the map insert.
    std::lock_guard<std::mutex> guard(s.recordLock);
    s.records[fn] = std::move(record);
  }
  Call call{context, fn, stack->locals};
  // A canned return skips the body entirely and writes cannedReturn.size() bytes at the return
  // offset. A function with no return value ignores the canned bytes and runs its body.
  if (!info.cannedReturn.empty() && fn->returnValueOffset != 0xFFFF) {
    std::memcpy(stack->locals + fn->returnValueOffset, info.cannedReturn.data(), info.cannedReturn.size());
    return;
  }
  if (info.native) info.native(call);
}

// Turning recording off keeps the existing records, and LastCall still returns them.
void SetCallRecording(bool on) { State().recording.store(on); }

std::optional<CallRecord> LastCall(const UFunction* function) {
  DispatchState& s = State();
  // The record is copied out under the lock. The result is nullopt for a function never recorded.
  std::lock_guard<std::mutex> guard(s.recordLock);
  auto it = s.records.find(function);
  if (it == s.records.end()) return std::nullopt;
  return it->second;
}

void SetCannedReturn(const UFunction* function, std::vector<std::uint8_t> bytes) {
  // Passing an empty vector makes the thunk run the body again.
  detail::Info(function).cannedReturn = std::move(bytes);
}

}  // namespace standin
