// The real-time channel: one Socket.IO connection over WebSocket that tells the workspace when the
// organisation's conversations or messages may have changed.
import { io, type Socket } from 'socket.io-client';

export const realtimeEventName = 'davrilon:event';

/** The `auth` data of the namespace handshake. */
export interface RealtimeHandshakeAuth {
  organizationId: string;
  token?: string;
}

export interface RealtimeTarget {
  /** Scheme, host and port of the base address: where "/socket.io/" is asked for. */
  origin: string;
  /** The base address's path as it stands ("/api/" stays "/api/"); "/" when it has none. */
  namespace: string;
}

const channelSchemes = new Set(['http:', 'https:', 'ws:', 'wss:']);

/**
 * Splits a base address into the server to connect to and the namespace to join; null for an
 * address that names no such server (the channel then stays closed).
 */
export function realtimeTarget(baseUrl: string): RealtimeTarget | null {
  let url: URL;
  try {
    url = new URL(baseUrl);
  } catch {
    return null;
  }
  if (!channelSchemes.has(url.protocol)) return null;
  return { origin: url.origin, namespace: url.pathname === '' ? '/' : url.pathname };
}

/**
 * Opens a connection of its own (no sharing with an earlier one) to the namespace of the base
 * address, WebSocket only, and calls `onEvent` at every "davrilon:event". Everything else (timeouts,
 * reconnection schedule, heartbeat) is the client library's default. Returns null, opening nothing,
 * for an unusable address.
 */
export function openRealtimeChannel(
  baseUrl: string,
  auth: RealtimeHandshakeAuth,
  onEvent: () => void,
): Socket | null {
  const target = realtimeTarget(baseUrl);
  if (target === null) return null;
  const { origin, namespace } = target;
  const socket = io(origin + (namespace === '/' ? '' : namespace), {
    auth: { ...auth },
    transports: ['websocket'],
    forceNew: true,
  });
  socket.on(realtimeEventName, () => onEvent());
  return socket;
}
