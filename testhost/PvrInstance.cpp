// SPDX-License-Identifier: GPL-2.0-or-later
#include "PvrInstance.h"

#include "CStrings.h"
#include "KodiTestHost.h"

namespace testhost
{

namespace
{

// Plays Kodi's side of one PVR instance: it records what the add-on sends and calls the add-on's
// function table. The constructor links the structures and puts the record's address into toKodi,
// from where it returns as the first argument of each callback. Triggers and connection states go
// to that record; transfers go there too unless their handle carries a record of its own. The Get
// calls use the shared handle and the List calls a private one. The add-on must have filled
// toAddon before any of these calls.
template <typename F> void Change(void* kodiInstance, F change)
{
  static_cast<Guarded<PvrRecord>*>(kodiInstance)->With(change);
}

// A transfer goes to the record of its own call when the call has one (Listing), else to the
// instance's record.
template <typename F> void Transfer(void* kodiInstance, const PVR_HANDLE handle, F change)
{
  // Only OnOwnHandle sets dataAddress; the instance's shared handle leaves it null. The call's own
  // record is changed directly, without Guarded, because it belongs to that one call.
  if (handle && handle->dataAddress)
    change(*static_cast<PvrRecord*>(handle->dataAddress));
  else
    Change(kodiInstance, change);
}

// The struct is copied by value, so the entry does not depend on the add-on's object after the
// call. The other transfers do the same, except TransferEpg, which must also copy texts behind
// pointers.
void TransferChannel(void* k, const PVR_HANDLE h, const PVR_CHANNEL* c)
{
  Transfer(k, h, [&](PvrRecord& r) { r.channels.push_back(*c); });
}

void TransferGroup(void* k, const PVR_HANDLE h, const PVR_CHANNEL_GROUP* g)
{
  Transfer(k, h, [&](PvrRecord& r) { r.groups.push_back(*g); });
}

void TransferMember(void* k, const PVR_HANDLE h, const PVR_CHANNEL_GROUP_MEMBER* m)
{
  Transfer(k, h, [&](PvrRecord& r) { r.members.push_back(*m); });
}

// Takes a shallow copy of the tag for its plain values, then copies the texts into the entry's own
// strings. Cast, director, writer, IMDb number and parental rating code have no string in
// EpgEntry, so those texts are not kept.
void TransferEpg(void* k, const PVR_HANDLE h, const EPG_TAG* t)
{
  EpgEntry entry;
  entry.tag = *t;
  entry.title = TextOf(t->strTitle);
  entry.plot = TextOf(t->strPlot);
  entry.plotOutline = TextOf(t->strPlotOutline);
  entry.episodeName = TextOf(t->strEpisodeName);
  entry.iconPath = TextOf(t->strIconPath);
  entry.genreDescription = TextOf(t->strGenreDescription);
  entry.firstAired = TextOf(t->strFirstAired);
  entry.originalTitle = TextOf(t->strOriginalTitle);
  entry.seriesLink = TextOf(t->strSeriesLink);
  // The tag's own pointers belong to the add-on and die with the call.
  entry.tag.strTitle = entry.tag.strPlot = entry.tag.strPlotOutline = nullptr;
  entry.tag.strEpisodeName = entry.tag.strIconPath = entry.tag.strGenreDescription = nullptr;
  entry.tag.strFirstAired = entry.tag.strOriginalTitle = entry.tag.strCast = nullptr;
  entry.tag.strDirector = entry.tag.strWriter = entry.tag.strIMDBNumber = nullptr;
  entry.tag.strParentalRatingCode = entry.tag.strSeriesLink = nullptr;
  // The entry is moved out, which is correct only because Transfer runs the change exactly once,
  // in one of its two branches.
  Transfer(k, h, [&](PvrRecord& r) { r.epg.push_back(std::move(entry)); });
}

void TransferRecording(void* k, const PVR_HANDLE h, const PVR_RECORDING* rec)
{
  Transfer(k, h, [&](PvrRecord& r) { r.recordings.push_back(*rec); });
}

void TransferTimer(void* k, const PVR_HANDLE h, const PVR_TIMER* t)
{
  Transfer(k, h, [&](PvrRecord& r) { r.timers.push_back(*t); });
}

void TriggerChannels(void* k)
{
  Change(k, [](PvrRecord& r) { ++r.channelTriggers; });
}

void TriggerGroups(void* k)
{
  Change(k, [](PvrRecord& r) { ++r.groupTriggers; });
}

// Every trigger is kept in call order, so two updates for the same channel give two entries.
void TriggerEpg(void* k, unsigned int uid)
{
  Change(k, [&](PvrRecord& r) { r.epgTriggers.push_back(uid); });
}

void TriggerRecordings(void* k)
{
  Change(k, [](PvrRecord& r) { ++r.recordingTriggers; });
}

void TriggerTimers(void* k)
{
  Change(k, [](PvrRecord& r) { ++r.timerTriggers; });
}

// Each report is appended, repeats included, so a test can check the whole sequence of states.
void ConnectionState(void* k, const char* connection, PVR_CONNECTION_STATE state,
                     const char* message)
{
  Change(k, [&](PvrRecord& r)
         { r.connectionStates.emplace_back(TextOf(connection), state, TextOf(message)); });
}

} // namespace

// The structures point at one another and into this object's strings, so the object must stay
// where it is and the strings must not change afterwards. The paths are read from the host once,
// here: a later change there does not reach an existing instance.
PvrInstance::PvrInstance(int type, const std::string& instanceId)
    : id(instanceId), userPath(KodiHost::Get().UserPath()), clientPath(KodiHost::Get().AddonPath())
{
  info.type = type;
  info.number = 1;
  info.id = id.c_str();
  info.version = version.c_str();
  info.kodi = this;
  info.parent = nullptr;
  info.first_instance = true;
  info.functions = &callbacks;

  props.strUserPath = userPath.c_str();
  props.strClientPath = clientPath.c_str();
  props.iEpgMaxPastDays = 1;
  props.iEpgMaxFutureDays = 3;

  // This must be the address of the Guarded record itself, since Change casts the void pointer
  // back to exactly that type.
  toKodi.kodiInstance = &record;
  toKodi.TransferChannelEntry = TransferChannel;
  toKodi.TransferChannelGroup = TransferGroup;
  toKodi.TransferChannelGroupMember = TransferMember;
  toKodi.TransferEpgEntry = TransferEpg;
  toKodi.TransferRecordingEntry = TransferRecording;
  toKodi.TransferTimerEntry = TransferTimer;
  toKodi.TriggerChannelUpdate = TriggerChannels;
  toKodi.TriggerChannelGroupsUpdate = TriggerGroups;
  toKodi.TriggerEpgUpdate = TriggerEpg;
  toKodi.TriggerRecordingUpdate = TriggerRecordings;
  toKodi.TriggerTimerUpdate = TriggerTimers;
  toKodi.ConnectionStateChange = ConnectionState;

  pvr.props = &props;
  pvr.toKodi = &toKodi;
  pvr.toAddon = &toAddon;

  instance.info = &info;
  instance.hdl = nullptr;
  instance.functions = &functions;
  instance.pvr = &pvr;

  // dataAddress is left unset on purpose: that is what sends transfers on this handle to the
  // instance's record.
  handle.callerAddress = this;
}

PvrInstance::~PvrInstance() = default;

// Returns a copy, so transfers and triggers that arrive later do not alter what the caller holds.
PvrRecord PvrInstance::Record() const
{
  return record.Copy();
}

void PvrInstance::ClearRecord()
{
  record.Assign({});
}

namespace
{
// The record is cleared before the call, so afterwards it holds this call's entries alone:
// GetChannels(true) after GetChannels(false) leaves only the second list. Clearing also resets
// trigger counts and connection states, so read those first. Calls that overlap on one instance
// would clear and mix each other's entries; the List calls exist for that. Entries sent before an
// error remain.
template <typename F> PVR_ERROR Collect(PvrInstance& instance, F call)
{
  instance.ClearRecord();
  return call();
}
} // namespace

PVR_ERROR PvrInstance::GetChannels(bool radio)
{
  return Collect(*this, [&] { return toAddon.GetChannels(&pvr, &handle, radio); });
}

PVR_ERROR PvrInstance::GetChannelGroups(bool radio)
{
  return Collect(*this, [&] { return toAddon.GetChannelGroups(&pvr, &handle, radio); });
}

PVR_ERROR PvrInstance::GetChannelGroupMembers(const PVR_CHANNEL_GROUP& group)
{
  return Collect(*this, [&] { return toAddon.GetChannelGroupMembers(&pvr, &handle, &group); });
}

PVR_ERROR PvrInstance::GetEpg(int channelUid, time_t start, time_t end)
{
  return Collect(*this,
                 [&] { return toAddon.GetEPGForChannel(&pvr, &handle, channelUid, start, end); });
}

PVR_ERROR PvrInstance::GetRecordings(bool deleted)
{
  return Collect(*this, [&] { return toAddon.GetRecordings(&pvr, &handle, deleted); });
}

PVR_ERROR PvrInstance::GetTimers()
{
  return Collect(*this, [&] { return toAddon.GetTimers(&pvr, &handle); });
}

namespace
{
// Neither clears nor fills the instance's record with transfers, so several of these can run at
// once. Triggers raised during the call still go to the instance's record, as they carry no
// handle.
template <typename F> PvrInstance::Listing OnOwnHandle(PvrInstance& instance, F call)
{
  PvrInstance::Listing listing;
  PVR_HANDLE_STRUCT own{};
  own.callerAddress = &instance;
  // The handle and this address are valid only until the call returns, so the add-on must finish
  // its transfers within it.
  own.dataAddress = &listing.transferred;
  listing.error = call(&own);
  return listing;
}
} // namespace

PvrInstance::Listing PvrInstance::ListChannels(bool radio)
{
  return OnOwnHandle(*this, [&](PVR_HANDLE own) { return toAddon.GetChannels(&pvr, own, radio); });
}

PvrInstance::Listing PvrInstance::ListChannelGroups(bool radio)
{
  return OnOwnHandle(*this,
                     [&](PVR_HANDLE own) { return toAddon.GetChannelGroups(&pvr, own, radio); });
}

PvrInstance::Listing PvrInstance::ListChannelGroupMembers(const PVR_CHANNEL_GROUP& group)
{
  return OnOwnHandle(*this, [&](PVR_HANDLE own)
                     { return toAddon.GetChannelGroupMembers(&pvr, own, &group); });
}

PvrInstance::Listing PvrInstance::ListEpg(int channelUid, time_t start, time_t end)
{
  return OnOwnHandle(*this, [&](PVR_HANDLE own)
                     { return toAddon.GetEPGForChannel(&pvr, own, channelUid, start, end); });
}

PvrInstance::Listing PvrInstance::ListRecordings(bool deleted)
{
  return OnOwnHandle(*this,
                     [&](PVR_HANDLE own) { return toAddon.GetRecordings(&pvr, own, deleted); });
}

PvrInstance::Listing PvrInstance::ListTimers()
{
  return OnOwnHandle(*this, [&](PVR_HANDLE own) { return toAddon.GetTimers(&pvr, own); });
}

namespace
{

// Kodi passes STREAM_MAX_PROPERTY_COUNT entries; one more is kept to notice a write past them.
template <typename Call> PvrInstance::StreamProperties CallWithKodiSizedArray(Call call)
{
  // With a limit of N, a glue that writes N + 1 entries puts the last into the spare element:
  // overflow is set and the first N are returned. Exactly N is no overflow.
  std::vector<PVR_NAMED_VALUE> array(STREAM_MAX_PROPERTY_COUNT + 1);
  unsigned int count = 0;
  PvrInstance::StreamProperties answer;
  answer.error = call(array.data(), &count);
  answer.overflow = count > STREAM_MAX_PROPERTY_COUNT;
  // The names and values are copied into strings because the array ends with this function. The
  // error is not checked here: a failed call that leaves count at 0 gives an empty list.
  for (unsigned int i = 0; i < count && i < STREAM_MAX_PROPERTY_COUNT; ++i)
    answer.properties.emplace_back(array[i].strName, array[i].strValue);
  return answer;
}

} // namespace

PvrInstance::StreamProperties PvrInstance::GetChannelStreamProperties(const PVR_CHANNEL& channel)
{
  return CallWithKodiSizedArray(
      [&](PVR_NAMED_VALUE* values, unsigned int* count)
      { return toAddon.GetChannelStreamProperties(&pvr, &channel, values, count); });
}

// The tag is passed on as it is. One taken from a recorded EpgEntry has null text pointers, so a
// caller that needs the texts must first point them at the entry's strings.
PvrInstance::StreamProperties PvrInstance::GetEPGTagStreamProperties(const EPG_TAG& tag)
{
  return CallWithKodiSizedArray(
      [&](PVR_NAMED_VALUE* values, unsigned int* count)
      { return toAddon.GetEPGTagStreamProperties(&pvr, &tag, values, count); });
}

PvrInstance::StreamProperties
PvrInstance::GetRecordingStreamProperties(const PVR_RECORDING& recording)
{
  return CallWithKodiSizedArray(
      [&](PVR_NAMED_VALUE* values, unsigned int* count)
      { return toAddon.GetRecordingStreamProperties(&pvr, &recording, values, count); });
}

} // namespace testhost
