// Records and request bodies shared by the administration screens.

/** An organisation (tenant) as the chat service sends it; every field may be missing. */
export interface Organization {
  _id?: string;
  name?: string;
  organizationKey?: string;
  cpfCnpj?: string;
  davrilonAgentId?: string;
  davrilonBaseUrl?: string;
  maskedApiKey?: string;
}

export type NoticeType = 'success' | 'error' | '';

/** A message of an administration screen; an empty text draws nothing. */
export interface Notice {
  text: string;
  type: NoticeType;
}

export type AdminTab = 'settings' | 'users' | 'profile' | 'release';

/** One user of the administrator's organisation, as GET /users lists it. */
export interface Collaborator {
  _id: string;
  name: string;
  email: string;
  role: string;
}

export interface AiSettingsUpdate {
  davrilonApiKey: string;
  davrilonAgentId: string;
  davrilonBaseUrl: string;
}

export interface NewCollaboratorRequest {
  email: string;
  name: string;
  password: string;
  role: 'USER';
}

export interface ProfileUpdateRequest {
  name: string;
  email: string;
  password?: string;
  currentPassword?: string;
}

export interface OrganizationCreateRequest {
  organizationName: string;
  cpfCnpj: string;
  adminName: string;
  adminEmail: string;
  adminPassword: string;
}

export interface OrganizationUpdateRequest {
  resetAdminPassword?: string;
}

export interface ReleaseUploadReply {
  downloadUrl?: string;
}
