import { describe, expect, it } from 'vitest';
import {
  buildAiSettingsUpdate,
  buildNewCollaboratorRequest,
  buildOrganizationCreateRequest,
  buildOrganizationUpdateRequest,
  buildProfileUpdateRequest,
  buildReleaseInfo,
  deleteOrganizationQuestion,
  listFromReply,
  recordPath,
  webhookAddress,
} from './requests';

describe('AI settings body', () => {
  it.each([
    ['a typed key wins over the masked one, blanks kept', '  sk-new  ', 'sk-****1234', '  sk-new  '],
    ['an empty key field sends the masked key back', '', 'sk-****1234', 'sk-****1234'],
    ['an empty key field without a masked key sends an empty key', '', '', ''],
  ])('%s', (_case, apiKey, masked, expected) => {
    const body = buildAiSettingsUpdate({ apiKey, agentId: ' agent-7 ', baseUrl: '' }, masked);
    expect(body).toStrictEqual({ davrilonApiKey: expected, davrilonAgentId: ' agent-7 ', davrilonBaseUrl: '' });
  });
});

describe('profile body', () => {
  const base = { name: 'Ana Souza', email: 'ana@empresa.com.br' };

  it('without a new password sends exactly name and e-mail, even with a current password typed', () => {
    const body = buildProfileUpdateRequest({ ...base, currentPassword: 'old-secret', newPassword: '' });
    expect(JSON.parse(JSON.stringify(body))).toStrictEqual(base);
  });

  it.each([
    ['with the current password', 'old-secret'],
    ['with an empty current password', ''],
  ])('with a new password sends both passwords as typed (%s)', (_case, currentPassword) => {
    const body = buildProfileUpdateRequest({ ...base, currentPassword, newPassword: ' nova123 ' });
    expect(body).toStrictEqual({ ...base, password: ' nova123 ', currentPassword });
  });
});

describe('organisation update body', () => {
  it.each([
    ['', {}],
    ['   \t ', {}],
    ['  nova-senha  ', { resetAdminPassword: 'nova-senha' }],
    ['a b', { resetAdminPassword: 'a b' }],
  ])('reset field %j gives %j', (field, expected) => {
    expect(buildOrganizationUpdateRequest(field)).toStrictEqual(expected);
  });
});

describe('bodies sent as typed', () => {
  it('a new organisation keeps blanks and lower case', () => {
    const typed = {
      organizationName: ' Loja Azul ',
      cpfCnpj: '12.345.678/0001-ab',
      adminName: 'Bia',
      adminEmail: 'bia@loja.com',
      adminPassword: ' senha inicial ',
    };
    expect(buildOrganizationCreateRequest({ ...typed })).toStrictEqual(typed);
  });

  it('a new collaborator is always a USER', () => {
    expect(buildNewCollaboratorRequest({ name: 'Caio', email: 'caio@x.com', password: '123456' })).toStrictEqual({
      email: 'caio@x.com',
      name: 'Caio',
      password: '123456',
      role: 'USER',
    });
  });

  it('a release carries only its four fields', () => {
    const form = { version: ' 1.0.1', downloadUrl: 'https://h/x.exe', notes: '', mandatory: true, file: null };
    expect(buildReleaseInfo(form)).toStrictEqual({
      version: ' 1.0.1',
      downloadUrl: 'https://h/x.exe',
      notes: '',
      mandatory: true,
    });
  });
});

describe('addresses and texts', () => {
  it.each([
    ['https://chat.exemplo.com', 'https://chat.exemplo.com/davrilon/webhook/ORG-1'],
    ['https://chat.exemplo.com/', 'https://chat.exemplo.com//davrilon/webhook/ORG-1'],
    ['', 'https://padrao.exemplo.com/davrilon/webhook/ORG-1'],
  ])('webhook address from base %j', (base, expected) => {
    expect(webhookAddress(base, 'https://padrao.exemplo.com', 'ORG-1')).toBe(expected);
  });

  it('record ids are one percent-encoded path segment', () => {
    expect(recordPath('/users/', 'a/b c?d')).toBe('/users/a%2Fb%20c%3Fd');
    expect(recordPath('/organizations/', '65f0')).toBe('/organizations/65f0');
  });

  it('the removal question quotes the organisation name', () => {
    expect(deleteOrganizationQuestion('Loja "Azul"')).toBe(
      'Tem certeza que deseja remover "Loja "Azul"" e todos os usuários vinculados? Esta ação não pode ser desfeita.',
    );
  });

  it('a reply that is not a list shows as an empty list', () => {
    expect(listFromReply('')).toStrictEqual([]);
    expect(listFromReply({ message: 'x' })).toStrictEqual([]);
    expect(listFromReply([{ _id: '1' }])).toStrictEqual([{ _id: '1' }]);
  });
});
