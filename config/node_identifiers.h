// The node's identifier and the destination of all its packets. They are
// fixed at build time: the node has no run-time configuration. The build
// options VELKOR_NODE_ID and VELKOR_DEST_ID (or VELKOR_NODE_IMAGES, one
// image per ID:DEST pair) define them for an image of another node of the
// network; without them the node is 1 and sends to 2.
#pragma once

#ifndef NODE_ID
#define NODE_ID 1U
#endif
#ifndef SINK_ID
#define SINK_ID 2U
#endif
