-- Wireshark dissector for velkor radio frames.
--
-- The simulator writes every frame on the air into frames.pcap (link type
-- 147, USER0). A record holds the packet bytes exactly as the node writes
-- them into the transceiver's transmit FIFO (preamble, sync word and CRC
-- are the transceiver's and are not in the record):
--
--   0     dest_id   uint8
--   1     length    uint8, total packet length (13 DATA, 8 SYNC)
--   2     src_id    uint8
--   3     type      uint8, 0 DATA, 1 SYNC
--   DATA  4..7  rhData   uint32 LE, thousandths of a percent relative humidity
--         8..11 tempData int32 LE, thousandths of a degree Celsius
--         12    dc       uint8, the sender's duty cycle in percent
--   SYNC  4..7  cur_time int32 LE, network time, seconds since 1970 UTC
--
-- frames.pcapng holds the same records and tells, per frame, what the
-- classic format cannot: the packet flags (direction: outbound for the
-- node's own frames, inbound for the others'; the CRC-error bit when the
-- frame failed its CRC check) and a packet comment
--   "sender: S; channel: C; receiver: R; status: X"
-- which the dissector shows as the fields sender, channel, receiver and
-- status (received, damaged, collided, cut short, lost, not heard, on the
-- air at the end of the run), with the status in the Info column when the
-- frame did not arrive intact.
--
-- Use:  wireshark -X lua_script:tools/wireshark/velkor.lua out/frames.pcapng
--       tshark -X lua_script:tools/wireshark/velkor.lua -r out/frames.pcapng -V
-- or copy the file into the personal Lua plugins folder.

local velkor = Proto("velkor", "velkor sensor node radio frame")

local TYPE_DATA = 0
local TYPE_SYNC = 1
local HEADER_LENGTH = 4
local DATA_LENGTH = 13
local SYNC_LENGTH = 8

local type_names = { [TYPE_DATA] = "DATA", [TYPE_SYNC] = "SYNC" }

local f_dest_id  = ProtoField.uint8("velkor.dest_id", "dest_id", base.DEC)
local f_length   = ProtoField.uint8("velkor.length", "length", base.DEC)
local f_src_id   = ProtoField.uint8("velkor.src_id", "src_id", base.DEC)
local f_type     = ProtoField.uint8("velkor.type", "type", base.DEC, type_names)
local f_rh       = ProtoField.uint32("velkor.rhData", "rhData", base.DEC)
local f_temp     = ProtoField.int32("velkor.tempData", "tempData", base.DEC)
local f_dc       = ProtoField.uint8("velkor.dc", "dc", base.DEC)
local f_cur_time = ProtoField.int32("velkor.cur_time", "cur_time", base.DEC)

local f_sender   = ProtoField.string("velkor.sender", "sender")
local f_channel  = ProtoField.uint8("velkor.channel", "channel", base.DEC)
local f_receiver = ProtoField.string("velkor.receiver", "receiver")
local f_status   = ProtoField.string("velkor.status", "status")
local f_crc_error = ProtoField.bool("velkor.crc_error", "CRC error")

velkor.fields = { f_dest_id, f_length, f_src_id, f_type, f_rh, f_temp, f_dc, f_cur_time,
                  f_sender, f_channel, f_receiver, f_status, f_crc_error }

-- What the pcapng capture adds to each record.
local frame_comment = Field.new("frame.comment")
local frame_crc_error = Field.new("frame.packet_flags_crc_error")

local e_short = ProtoExpert.new("velkor.short", "Frame too short",
                                expert.group.MALFORMED, expert.severity.ERROR)
local e_length = ProtoExpert.new("velkor.length_mismatch",
                                 "Length byte does not match the frame",
                                 expert.group.MALFORMED, expert.severity.WARN)
local e_type = ProtoExpert.new("velkor.unknown_type", "Unknown packet type",
                               expert.group.UNDECODED, expert.severity.WARN)
local e_trailing = ProtoExpert.new("velkor.trailing", "Bytes after the payload",
                                   expert.group.PROTOCOL, expert.severity.NOTE)

local e_crc = ProtoExpert.new("velkor.crc_failed", "Frame failed its CRC check",
                              expert.group.CHECKSUM, expert.severity.WARN)

velkor.experts = { e_short, e_length, e_type, e_trailing, e_crc }

-- The sender, channel, receiver and status of a pcapng record, from its
-- packet comment and flags, under their own subtree. Returns the status
-- when the frame did not arrive intact (for the Info column), else nil.
local function dissect_air(buffer, tree)
  local crc_error = frame_crc_error()
  local sender, channel, receiver, status
  for _, comment in ipairs({ frame_comment() }) do
    local s, c, r, x = string.match(comment.value,
        "^sender: ([^;]*); channel: (%d+); receiver: ([^;]*); status: (.*)$")
    if s ~= nil then
      sender, channel, receiver, status = s, tonumber(c), r, x
    end
  end
  if sender == nil and crc_error == nil then return nil end
  local air = tree:add(velkor, buffer(0, 0), "On the air")
  if sender ~= nil then
    air:add(f_sender, sender)
    air:add(f_channel, channel)
    air:add(f_receiver, receiver)
    air:add(f_status, status)
  end
  local failed = crc_error ~= nil and crc_error.value
  if crc_error ~= nil then air:add(f_crc_error, failed) end
  if failed then
    air:add_proto_expert_info(e_crc, "CRC error: " .. (status or "frame damaged"))
  end
  if status ~= nil and status ~= "received" then return status end
  if failed then return "CRC error" end
  return nil
end

local function thousandths(value)
  local sign = ""
  if value < 0 then
    sign = "-"
    value = -value
  end
  return string.format("%s%d.%03d", sign, math.floor(value / 1000), value % 1000)
end

-- Adds the payload fields of one kind; returns the number of bytes the kind
-- needs, or nil when the frame is shorter than that (flagged in the tree).
local function dissect_data(buffer, tree)
  local available = buffer:len()
  if available < DATA_LENGTH then
    tree:add_proto_expert_info(e_short, string.format(
        "DATA frame of %d bytes, %d expected", available, DATA_LENGTH))
    return nil
  end
  local rh = buffer(4, 4):le_uint()
  local temp = buffer(8, 4):le_int()
  tree:add_le(f_rh, buffer(4, 4)):append_text(" (" .. thousandths(rh) .. " %RH)")
  tree:add_le(f_temp, buffer(8, 4)):append_text(" (" .. thousandths(temp) .. " degC)")
  tree:add(f_dc, buffer(12, 1)):append_text(" %")
  return DATA_LENGTH, string.format("rh %s %%, temp %s C, dc %d %%",
                                    thousandths(rh), thousandths(temp),
                                    buffer(12, 1):uint())
end

local function dissect_sync(buffer, tree)
  local available = buffer:len()
  if available < SYNC_LENGTH then
    tree:add_proto_expert_info(e_short, string.format(
        "SYNC frame of %d bytes, %d expected", available, SYNC_LENGTH))
    return nil
  end
  local seconds = buffer(4, 4):le_int()
  local when = os.date("!%Y-%m-%d %H:%M:%S UTC", seconds)
  tree:add_le(f_cur_time, buffer(4, 4)):append_text(" (" .. when .. ")")
  return SYNC_LENGTH, "time " .. when
end

function velkor.dissector(buffer, pinfo, root)
  pinfo.cols.protocol = "velkor"
  local available = buffer:len()
  local tree = root:add(velkor, buffer(), "velkor radio frame")

  if available < HEADER_LENGTH then
    if available >= 1 then tree:add(f_dest_id, buffer(0, 1)) end
    if available >= 2 then tree:add(f_length, buffer(1, 1)) end
    if available >= 3 then tree:add(f_src_id, buffer(2, 1)) end
    tree:add_proto_expert_info(e_short, string.format(
        "%d bytes, the header alone has %d", available, HEADER_LENGTH))
    local fate = dissect_air(buffer, tree)
    pinfo.cols.info = string.format("Malformed: %d bytes", available)
    if fate ~= nil then pinfo.cols.info:append(" [" .. fate .. "]") end
    return available
  end

  local dest_id = buffer(0, 1):uint()
  local length = buffer(1, 1):uint()
  local src_id = buffer(2, 1):uint()
  local kind = buffer(3, 1):uint()

  tree:add(f_dest_id, buffer(0, 1))
  local length_item = tree:add(f_length, buffer(1, 1))
  tree:add(f_src_id, buffer(2, 1))
  tree:add(f_type, buffer(3, 1))

  local kind_name = type_names[kind]
  local needed, summary
  if kind == TYPE_DATA then
    needed, summary = dissect_data(buffer, tree)
  elseif kind == TYPE_SYNC then
    needed, summary = dissect_sync(buffer, tree)
  else
    tree:add_proto_expert_info(e_type, string.format("type %d", kind))
    kind_name = string.format("type %d", kind)
  end

  if length ~= available then
    length_item:add_proto_expert_info(e_length, string.format(
        "length byte %d, frame %d bytes", length, available))
  end
  if needed ~= nil and available > needed then
    tree:add_proto_expert_info(e_trailing, string.format(
        "%d bytes after the %s payload", available - needed, kind_name))
  end

  local info = string.format("%s %d -> %d", kind_name, src_id, dest_id)
  if summary ~= nil then
    info = info .. ", " .. summary
  elseif kind_name == "DATA" or kind_name == "SYNC" then
    info = "Malformed " .. info
  end
  local fate = dissect_air(buffer, tree)
  if fate ~= nil then info = info .. " [" .. fate .. "]" end
  pinfo.cols.info = info
  tree:append_text(string.format(", %s from %d to %d", kind_name, src_id, dest_id))
  return available
end

-- frames.pcap uses link type 147 (USER0), which Wiretap maps to its USER0
-- encapsulation.
DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, velkor)
