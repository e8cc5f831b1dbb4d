// Builds the request bodies and addresses of the administration screens from what the user typed.
import type {
  AiSettingsUpdate,
  NewCollaboratorRequest,
  OrganizationCreateRequest,
  OrganizationUpdateRequest,
  ProfileUpdateRequest,
} from './types';
import type { ReleaseInfo } from '../core/types';

/** Public API base address of the AI-agent platform, used when an organisation stores none. */
export const defaultAiBaseUrl = 'https://api.davrilon.com/v2';

export interface AiSettingsFields {
  apiKey: string;
  agentId: string;
  baseUrl: string;
}

/** An empty key field keeps the stored key: the masked form the service gave out stands for it. */
export function buildAiSettingsUpdate(fields: AiSettingsFields, maskedKey: string): AiSettingsUpdate {
  return {
    davrilonApiKey: fields.apiKey !== '' ? fields.apiKey : maskedKey,
    davrilonAgentId: fields.agentId,
    davrilonBaseUrl: fields.baseUrl,
  };
}

export interface NewCollaboratorFields {
  name: string;
  email: string;
  password: string;
}

export function buildNewCollaboratorRequest(fields: NewCollaboratorFields): NewCollaboratorRequest {
  return { email: fields.email, name: fields.name, password: fields.password, role: 'USER' };
}

export interface ProfileFields {
  name: string;
  email: string;
  currentPassword: string;
  newPassword: string;
}

/** The passwords travel only when a new one was typed; the current one then goes along even if empty. */
export function buildProfileUpdateRequest(fields: ProfileFields): ProfileUpdateRequest {
  const body: ProfileUpdateRequest = { name: fields.name, email: fields.email };
  if (fields.newPassword !== '') {
    body.password = fields.newPassword;
    body.currentPassword = fields.currentPassword;
  }
  return body;
}

/** A blank reset field changes no password: the body is then an empty object. */
export function buildOrganizationUpdateRequest(resetField: string): OrganizationUpdateRequest {
  const password = resetField.trim();
  return password !== '' ? { resetAdminPassword: password } : {};
}

/** A new organisation is sent exactly as typed: nothing trimmed, nothing upper-cased. */
export function buildOrganizationCreateRequest(fields: OrganizationCreateRequest): OrganizationCreateRequest {
  return {
    organizationName: fields.organizationName,
    cpfCnpj: fields.cpfCnpj,
    adminName: fields.adminName,
    adminEmail: fields.adminEmail,
    adminPassword: fields.adminPassword,
  };
}

export function buildReleaseInfo(fields: ReleaseInfo): ReleaseInfo {
  return {
    version: fields.version,
    downloadUrl: fields.downloadUrl,
    notes: fields.notes,
    mandatory: fields.mandatory,
  };
}

/** The address the AI platform posts its events to: the parts are joined unchanged. */
export function webhookAddress(baseUrl: string, fallbackBaseUrl: string, organizationKey: string): string {
  return (baseUrl !== '' ? baseUrl : fallbackBaseUrl) + '/davrilon/webhook/' + organizationKey;
}

/** A record path with the id as one percent-encoded segment. */
export function recordPath(collection: '/users/' | '/organizations/', id: string | undefined): string {
  return collection + encodeURIComponent(id ?? '');
}

export function deleteOrganizationQuestion(name: string | undefined): string {
  return `Tem certeza que deseja remover "${name ?? ''}" e todos os usuários vinculados? Esta ação não pode ser desfeita.`;
}

/** Lists the service answers with; anything that is not an array shows as an empty list. */
export function listFromReply<T>(data: unknown): T[] {
  return Array.isArray(data) ? (data as T[]) : [];
}
